/*
 * Opens files only after checking that they are regular, then caps how much can be read from them.
 * There are two ways in: openRegular checks a path against a limit, while Folder::look records an
 * identity that openLooked later compares with what the name then holds. Both set m_limit and
 * m_offset, which readData uses to stop a file that grows after the opening, and seek keeps
 * m_offset true to the position. readWhole joins opening and reading in one call. On Unix the
 * checks use the open descriptor, elsewhere the name.
 */
#include "platform/RegularFile.h"

#include "platform/ErrorText.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

#include <QDateTime>
#include <QFileInfo>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString RegularFile::notRegularText(const QString &path)
{
    return QStringLiteral("« %1 » n’est pas un fichier ordinaire.").arg(Paths::lastPathComponent(path));
}

QString RegularFile::tooLargeText(const QString &path)
{
    return QStringLiteral("« %1 » est trop volumineux pour être lu.").arg(Paths::lastPathComponent(path));
}

bool RegularFile::openRegular(const QString &path, qint64 limit, QString *error, Links links, const QString &folder)
{
    // State from an earlier opening is cleared, since the same object may be opened again.
    m_limit = limit;
    m_offset = 0;
    m_tooLarge = false;
    m_refusal = Refusal::none;
    const auto fail = [this, error, &path](const QString &text) {
        *error = text;
        // The reason is derived by comparing texts, so a caller of this lambda must pass
        // notRegularText or tooLargeText unaltered; any other wording counts as Refusal::failed.
        m_refusal = text == notRegularText(path) ? Refusal::notRegular
            : text == tooLargeText(path)         ? Refusal::tooLarge
                                                 : Refusal::failed;
        return false;
    };
    if (!folder.isEmpty() && !Paths::isDirectlyInside(path, folder))
        return fail(notRegularText(path));
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    // Without blocking: opening a FIFO for reading would otherwise wait for a writer for good.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int code = errno;
        // O_NOFOLLOW reports a link as ELOOP, and opening a socket gives ENXIO: both mean
        // something other than a regular file, not a read error.
        if (code == ELOOP || code == ENXIO)
            return fail(notRegularText(path));
        return fail(QStringLiteral("%1 (%2)").arg(ErrorText::system(code), path));
    }
    struct stat opened {
    };
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail(notRegularText(path));
    }
    // This judges the size at opening only; growth after it is caught in readData.
    if (opened.st_size > limit) {
        ::close(fd);
        return fail(tooLargeText(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setFileName(path); // before the open: naming an open file closes it
    // On success QFile owns the descriptor and closes it; on failure it is still ours to close.
    if (!QFile::open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(SafeFile::readErrorText(*this));
    }
#else
    const QFileInfo before(path);
    // A link that leads nowhere has exists() false but isSymLink() true, so it is reported as not
    // regular; "introuvable" is kept for a name that holds nothing.
    if ((links == Links::refuse && before.isSymLink()) || !before.isFile())
        return fail(before.exists() || before.isSymLink() ? notRegularText(path)
                                                          : QStringLiteral("Fichier introuvable (%1)").arg(path));
    setFileName(path);
    if (!QFile::open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(SafeFile::readErrorText(*this));
    // Checked again once open: the name could have been swapped for a link or a device.
    const QFileInfo after(path);
    if ((links == Links::refuse && after.isSymLink()) || !after.isFile()
        || (!folder.isEmpty() && !Paths::isDirectlyInside(after.canonicalFilePath(), folder))) {
        close();
        return fail(notRegularText(path));
    }
    if (size() > limit) {
        close();
        return fail(tooLargeText(path));
    }
#endif
    return true;
}

QString RegularFile::changedText(const QString &path)
{
    return QStringLiteral("« %1 » a changé pendant la sauvegarde.").arg(Paths::lastPathComponent(path));
}

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
namespace
{
qint64 inodeChangeTime(const struct stat &info)
{
#if defined(Q_OS_DARWIN)
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return qint64(info.st_ctimespec.tv_sec) * 1000000000 + info.st_ctimespec.tv_nsec;
#elif defined(Q_OS_LINUX)
    return qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
#else
    return qint64(info.st_ctime) * 1000000000;
#endif
}
} // namespace
#endif

RegularFile::Folder::Folder(const QString &path)
    : m_path(path)
{
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    // The folder itself may be a link the user made; what lies in it is opened without one.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
    // Here 0 only marks the folder as present for isOpen; it is no descriptor and is not closed.
    m_fd = QFileInfo(path).isDir() ? 0 : -1;
#endif
}

RegularFile::Folder::~Folder()
{
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

bool RegularFile::Folder::isOpen() const
{
    return m_fd >= 0;
}

RegularFile::Folder::Look RegularFile::Folder::look(const QString &name, Identity *identity, QString *error) const
{
    const QString path = m_path + QLatin1Char('/') + name;
    // The name must be a single component: a "/" or ".." would lead out of the folder that the
    // descriptor stands for.
    if (m_fd < 0 || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String("..")) {
        *error = notRegularText(path);
        return Look::notRegular;
    }
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    struct stat info {
    };
    // A link is described as itself rather than as its target, so the S_ISREG test below turns it
    // away.
    if (::fstatat(m_fd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        *error = QStringLiteral("%1 (%2)").arg(ErrorText::system(code), path);
        return code == ENOENT ? Look::missing : Look::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = notRegularText(path);
        return Look::notRegular;
    }
    *identity = { quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtime),
        inodeChangeTime(info) };
#else
    // Without a descriptor the identity holds just size and modification time, with the other
    // fields at 0; openLooked compares those two on this branch.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        *error = QStringLiteral("Fichier introuvable (%1)").arg(path);
        return Look::missing;
    }
    if (info.isSymLink() || !info.isFile()) {
        *error = notRegularText(path);
        return Look::notRegular;
    }
    *identity = { 0, 0, info.size(), info.lastModified().toSecsSinceEpoch(), 0 };
#endif
    return Look::regular;
}

bool RegularFile::openLooked(const Folder &folder, const QString &name, const Identity &identity, QString *error)
{
    const QString path = folder.m_path + QLatin1Char('/') + name;
    // The size seen by look becomes the read limit, so a file that grows after this opening fails
    // in readData instead of yielding extra bytes.
    m_limit = identity.size;
    m_offset = 0;
    m_tooLarge = false;
    m_refusal = Refusal::notRegular;
    const auto changed = [&] {
        *error = changedText(path);
        return false;
    };
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    if (folder.m_fd < 0)
        return changed();
    const int fd
        = ::openat(folder.m_fd, QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        // look saw a regular file here, so a name now missing or held by a link counts as changed.
        if (code == ELOOP || code == ENXIO || code == ENOENT)
            return changed();
        m_refusal = Refusal::failed;
        *error = QStringLiteral("%1 (%2)").arg(ErrorText::system(code), path);
        return false;
    }
    struct stat opened {
    };
    // The modification time is not compared because the inode change time covers it: a write moves
    // it too, and a program that sets a file's times back cannot restore it.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || quint64(opened.st_dev) != identity.device
        || quint64(opened.st_ino) != identity.inode || qint64(opened.st_size) != identity.size
        || inodeChangeTime(opened) != identity.inodeChanged) {
        ::close(fd);
        return changed();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setFileName(path);
    if (!QFile::open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_refusal = Refusal::failed;
        *error = SafeFile::readErrorText(*this);
        return false;
    }
#else
    QString failure;
    // No limit is given, so that a file grown since look reaches the size comparison below and is
    // reported as changed, not as too large.
    if (!openRegular(path, kNoLimit, &failure, Links::refuse, folder.m_path)) {
        *error = refusal() == Refusal::failed ? failure : changedText(path);
        return false;
    }
    if (size() != identity.size || QFileInfo(path).lastModified().toSecsSinceEpoch() != identity.modified) {
        close();
        return changed();
    }
    // openRegular left kNoLimit here; reading must stop at the size that was checked.
    m_limit = identity.size;
#endif
    m_refusal = Refusal::none;
    return true;
}

bool RegularFile::seek(qint64 position)
{
    // readData works out its remaining room from m_offset, so a move that bypassed this override
    // would make the limit count from the wrong place.
    if (!QFile::seek(position))
        return false;
    m_offset = position;
    return true;
}

qint64 RegularFile::readData(char *data, qint64 maxSize)
{
    // One byte past the limit is asked for, to tell a file that grew from one that ends there.
    const qint64 room = m_limit + 1 - m_offset;
    // With a limit of 10, the room at offset 0 is 11. A file of 10 bytes yields 10, then 0 at its
    // end; one of 12 yields 11, which passes the limit and returns -1. Later reads find no room
    // and fail again. kNoLimit is one below the largest qint64 so that adding 1 cannot overflow.
    if (room <= 0) {
        m_tooLarge = true;
        return -1;
    }
    const qint64 got = QFile::readData(data, std::min(maxSize, room));
    if (got > 0)
        m_offset += got;
    if (m_offset > m_limit) {
        m_tooLarge = true;
        return -1;
    }
    return got;
}

bool RegularFile::readWhole(
    const QString &path, qint64 limit, QByteArray *bytes, QString *error, Links links, const QString &folder)
{
    RegularFile file;
    if (!file.openRegular(path, limit, error, links, folder))
        return false;
    // A file past its limit reaches readRest as a plain read error, so its text is replaced by the
    // one that names the cause. `bytes` is left untouched on failure.
    if (!SafeFile::readRest(file, bytes, error)) {
        if (file.tooLarge())
            *error = tooLargeText(path);
        return false;
    }
    return true;
}
