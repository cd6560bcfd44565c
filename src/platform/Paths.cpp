/*
 * Locates standard folders, splits and picks names, checks where an entry lies, and makes or
 * removes folders, keeping no state between calls. makePrivatePath leans on makePath for existing
 * entries and for parents, and isOrdinaryAttachment on isDirectlyInside for the target of a link.
 * QFileInfo::exists() follows links, so several checks add isSymLink() to notice a link that leads
 * nowhere. On Unix, file identity and tree removal use system calls; elsewhere the identity is 0
 * and removal goes through Qt.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

QString Paths::applicationSupportDirectory()
{
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    return dirs.isEmpty() ? QString() : dirs.first();
}

QString Paths::temporaryDirectory()
{
    return QDir::tempPath();
}

bool Paths::makePath(const QString &path, QString *error)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink()) {
        if (error)
            *error = QStringLiteral("« %1 » existe déjà et n’est pas un dossier.").arg(path);
        return false;
    }
    if (!QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("Impossible de créer le dossier « %1 ».").arg(path);
        return false;
    }
    return true;
}

bool Paths::makePrivatePath(const QString &path, QString *error)
{
    // An existing entry is left to makePath, which accepts a folder with its mode untouched and
    // words the error for anything else.
    const QFileInfo info(path);
    if (info.isDir() || info.exists() || info.isSymLink())
        return makePath(path, error);
    // Parents get the default mode; only the last folder is limited to its owner.
    if (!makePath(info.absolutePath(), error))
        return false;
    // mkdir also fails when another process made the folder since the check above, and that counts
    // as success.
    if (!QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && !QFileInfo(path).isDir()) {
        if (error)
            *error = QStringLiteral("Impossible de créer le dossier « %1 ».").arg(path);
        return false;
    }
    return true;
}

QString Paths::lastPathComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

void Paths::splitExtension(const QString &name, QString *stem, QString *extension)
{
    // "archive.tar.gz" gives "archive.tar" and "gz"; "notes." gives "notes" and an empty
    // extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        *stem = name;
        extension->clear();
        return;
    }
    *stem = name.left(dot);
    *extension = name.mid(dot + 1);
}

QString Paths::firstFreeName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    auto taken = [&](const QString &candidate) {
        const QFileInfo info(dir.filePath(candidate));
        return info.exists() || info.isSymLink();
    };
    if (!taken(name))
        return name;
    QString stem;
    QString extension;
    splitExtension(name, &stem, &extension);
    // With "photo.jpg" and "photo-1.jpg" present, counter 1 is taken and 2 gives "photo-2.jpg".
    for (quint64 counter = 1;; ++counter) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(counter) + QLatin1Char('.') + extension;
        if (!taken(candidate))
            return candidate;
    }
}

bool Paths::isDirectlyInside(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!info.isAbsolute())
        return false;
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Only the parent is resolved, so a link lying in the folder counts as inside wherever it
    // leads. A missing parent resolves to an empty string, which must not match an equally missing
    // folder.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    return !parent.isEmpty() && parent == canonicalFolder;
}

bool Paths::isOrdinaryAttachment(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // For a chain of links the final target is what must lie in the folder.
    return !info.isSymLink() || isDirectlyInside(info.canonicalFilePath(), folder);
}

quint64 Paths::fileIdentity(const QString &path)
{
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The device in the high bits: files of two file systems may share an inode number.
    return (quint64(info.st_dev) << 40) ^ quint64(info.st_ino);
#else
    Q_UNUSED(path);
    return 0;
#endif
}

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)

namespace
{

// Empties the folder open at `fd`, one level at a time relative to descriptors, so that no
// call ever sees a path longer than one name, and links are removed, never followed.
bool emptyFolder(int fd, int depth)
{
    if (depth > 4096)
        return false;
    // Once this succeeds the stream owns fd and closedir closes both; after a failure fd still has
    // to be closed by hand.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Unlinking comes first, so files and links go without a look at their type; a folder
        // answers EISDIR on Linux and EPERM on other systems.
        if (::unlinkat(::dirfd(dir), name, 0) == 0)
            continue;
        if (errno != EISDIR && errno != EPERM) {
            ok = false;
            continue;
        }
        const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A failure is noted but the loop goes on, so as much as possible is removed.
        if (child < 0 || !emptyFolder(child, depth + 1) || ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0)
            ok = false;
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool Paths::removeTree(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {
    };
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = emptyFolder(fd, 0);
    // rmdir is tried even after a partial failure, but success needs both steps.
    return ::rmdir(native.constData()) == 0 && emptied;
}

#else

bool Paths::removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

#endif
