#include "backups/ZipArchive.h"

#include "platform/SafeFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlock = 1 << 20;

QString libzipError(zip_t *archive)
{
    return QString::fromUtf8(zip_strerror(archive));
}

QString libzipError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString systemError(int code)
{
    return qt_error_string(code);
}

// Closes a descriptor at the end of its scope.
class Fd final
{
    Q_DISABLE_COPY_MOVE(Fd)
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports a failure (a late write error shows up here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool syncFile(const QString &path, QString *error)
{
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) {
        *error
            = QStringLiteral("Impossible d’écrire l’archive « %1 » sur le disque : %2").arg(path, systemError(errno));
        return false;
    }
    return true;
}

} // namespace

ZipArchive::~ZipArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

bool ZipArchive::create(const QString &path, QString *error)
{
    Q_ASSERT(!m_zip);
    int code = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!m_zip) {
        *error = QStringLiteral("Impossible de créer l’archive « %1 » : %2").arg(path, libzipError(code));
        return false;
    }
    m_path = path;
    return true;
}

bool ZipArchive::addDirectory(const QString &entryName, QString *error)
{
    Q_ASSERT(m_zip);
    const zip_int64_t index = zip_dir_add(m_zip, entryName.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    if (index < 0 || zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
        *error = QStringLiteral("Impossible d’ajouter le dossier « %1 » à l’archive : %2")
                     .arg(entryName, libzipError(m_zip));
        return false;
    }
    return true;
}

bool ZipArchive::addFile(const QString &entryName, const QString &sourcePath, QString *error)
{
    Q_ASSERT(m_zip);
    const QFileInfo info(sourcePath);
    if (info.isSymLink() || !info.isFile()) {
        *error = QStringLiteral("« %1 » n’est pas un fichier ordinaire.").arg(sourcePath);
        return false;
    }
    zip_source_t *source = zip_source_file(m_zip, QFile::encodeName(sourcePath).constData(), 0, -1);
    if (!source) {
        *error = QStringLiteral("Impossible de lire « %1 » : %2").arg(sourcePath, libzipError(m_zip));
        return false;
    }
    const zip_int64_t index = zip_file_add(m_zip, entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        *error = QStringLiteral("Impossible d’ajouter « %1 » à l’archive : %2").arg(entryName, libzipError(m_zip));
        return false;
    }
    if (zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
        *error = QStringLiteral("Impossible d’ajouter « %1 » à l’archive : %2").arg(entryName, libzipError(m_zip));
        return false;
    }
    return true;
}

bool ZipArchive::commit(QString *error)
{
    Q_ASSERT(m_zip);
    if (zip_close(m_zip) != 0) {
        *error = QStringLiteral("Impossible d’écrire l’archive « %1 » : %2").arg(m_path, libzipError(m_zip));
        zip_discard(m_zip);
        m_zip = nullptr;
        return false;
    }
    m_zip = nullptr;
    // libzip writes nothing at all for an archive without entries.
    if (!QFileInfo::exists(m_path)) {
        *error = QStringLiteral("L’archive « %1 » n’a aucune entrée.").arg(m_path);
        return false;
    }
    // zip_close renames its finished temporary file into place but never flushes it.
    if (!syncFile(m_path, error))
        return false;
    SafeFile::syncDirectory(QFileInfo(m_path).absolutePath());
    return true;
}

bool ZipArchive::open(const QString &path, QString *error)
{
    Q_ASSERT(!m_zip);
    int code = 0;
    // CHECKCONS makes libzip refuse duplicate names and local headers that disagree with the
    // central directory.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_zip) {
        *error = QStringLiteral("« %1 » n’est pas une archive ZIP lisible : %2").arg(path, libzipError(code));
        return false;
    }
    m_path = path;
    return true;
}

QList<ZipArchive::Entry> ZipArchive::entries() const
{
    QList<Entry> list;
    if (!m_zip)
        return list;
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        list.append({ QString::fromUtf8(st.name), st.comp_method, st.size, st.crc });
    }
    return list;
}

bool ZipArchive::isSafeEntryName(const QString &name, QString *reason)
{
    auto refuse = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (name.isEmpty())
        return refuse(QStringLiteral("nom vide"));
    if (name.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("barre oblique inverse dans le chemin"));
    if (name.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("chemin absolu"));
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return refuse(QStringLiteral("chemin absolu"));
    if (name.contains(QChar(0)))
        return refuse(QStringLiteral("caractère nul dans le nom"));
    QStringView rest(name);
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    for (const QStringView part : rest.split(QLatin1Char('/'))) {
        if (part.isEmpty())
            return refuse(QStringLiteral("composant vide"));
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return refuse(QStringLiteral("composant « %1 »").arg(part));
    }
    return true;
}

bool ZipArchive::extractAll(const QString &folder, QString *error)
{
    Q_ASSERT(m_zip);
    Fd root(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        *error = QStringLiteral("Impossible d’ouvrir le dossier « %1 » : %2").arg(folder, systemError(errno));
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!extractEntry(root.get(), static_cast<quint64>(i), error))
            return false;
    }
    return true;
}

bool ZipArchive::extractEntry(int rootFd, quint64 index, QString *error)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
        *error = QStringLiteral("Entrée %1 illisible : %2").arg(index).arg(libzipError(m_zip));
        return false;
    }
    const QString name = QString::fromUtf8(st.name);
    auto refuse = [&](const QString &why) {
        *error = QStringLiteral("Entrée « %1 » refusée : %2").arg(name, why);
        return false;
    };
    QString reason;
    if (!isSafeEntryName(name, &reason))
        return refuse(reason);
    const bool isDirectory = name.endsWith(QLatin1Char('/'));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_zip, index, 0, &opsys, &attributes) != 0)
        return refuse(libzipError(m_zip));
    if (opsys == ZIP_OPSYS_UNIX) {
        const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
        if (type == S_IFLNK)
            return refuse(QStringLiteral("lien symbolique"));
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return refuse(QStringLiteral("type de fichier non pris en charge"));
        if ((type == S_IFDIR) != isDirectory && type != 0)
            return refuse(QStringLiteral("type de fichier incohérent"));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return refuse(QStringLiteral("entrée chiffrée"));
    if (isDirectory && st.size != 0)
        return refuse(QStringLiteral("dossier avec contenu"));
    if (!isDirectory && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return refuse(QStringLiteral("méthode de compression %1 non prise en charge").arg(st.comp_method));

    // Walk down from the extraction folder, creating folders as needed and never following a
    // link, so no entry can reach outside it whatever came before.
    QList<QByteArray> parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        parts.append(QFile::encodeName(part));
    const qsizetype folderCount = isDirectory ? parts.size() : parts.size() - 1;
    std::optional<Fd> current;
    for (qsizetype p = 0; p < folderCount; ++p) {
        const int parent = current ? current->get() : rootFd;
        if (::mkdirat(parent, parts[p].constData(), 0777) != 0 && errno != EEXIST)
            return refuse(systemError(errno));
        const int fd = ::openat(parent, parts[p].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return refuse(systemError(errno));
        current.emplace(fd);
    }
    if (isDirectory)
        return true;

    const int parent = current ? current->get() : rootFd;
    Fd out(::openat(parent, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid())
        return refuse(systemError(errno));

    zip_file_t *in = zip_fopen_index(m_zip, index, 0);
    if (!in) {
        *error = QStringLiteral("Entrée « %1 » illisible : %2").arg(name, libzipError(m_zip));
        return false;
    }
    // Read until libzip reports the end: it checks the CRC-32 only when a read reaches it.
    QByteArray buffer(kBlock, Qt::Uninitialized);
    quint64 total = 0;
    QString failure;
    for (;;) {
        const zip_int64_t got = zip_fread(in, buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
        if (got < 0) {
            failure
                = QStringLiteral("Entrée « %1 » endommagée : %2").arg(name, QString::fromUtf8(zip_file_strerror(in)));
            break;
        }
        if (got == 0)
            break;
        total += static_cast<quint64>(got);
        if (!writeAll(out.get(), buffer.constData(), got)) {
            failure = QStringLiteral("Impossible d’écrire « %1 » : %2").arg(name, systemError(errno));
            break;
        }
    }
    const int closed = zip_fclose(in);
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    if (closed != 0) {
        *error = QStringLiteral("Entrée « %1 » endommagée : %2").arg(name, libzipError(closed));
        return false;
    }
    if (total != st.size) {
        *error = QStringLiteral("Entrée « %1 » endommagée : %2 octets lus au lieu de %3")
                     .arg(name)
                     .arg(total)
                     .arg(st.size);
        return false;
    }
    if (!out.close()) {
        *error = QStringLiteral("Impossible d’écrire « %1 » : %2").arg(name, systemError(errno));
        return false;
    }
    return true;
}

bool ZipArchive::compressFolder(const QString &folder, const QString &archivePath, QString *error)
{
    const QFileInfo top(folder);
    if (!top.isDir() || top.isSymLink()) {
        *error = QStringLiteral("Le dossier « %1 » n’existe pas.").arg(folder);
        return false;
    }
    const QString prefix = top.fileName() + QLatin1Char('/');
    const QDir base(top.absoluteFilePath());
    ZipArchive archive;
    if (!archive.create(archivePath, error))
        return false;
    QDirIterator it(base.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString entry = prefix + base.relativeFilePath(path);
        if (info.isSymLink()) {
            *error = QStringLiteral("« %1 » est un lien symbolique.").arg(path);
            return false;
        }
        const bool added = info.isDir() ? archive.addDirectory(entry + QLatin1Char('/'), error)
                                        : archive.addFile(entry, path, error);
        if (!added)
            return false;
    }
    return archive.commit(error);
}

bool ZipArchive::extract(const QString &archivePath, const QString &folder, QString *error)
{
    ZipArchive archive;
    return archive.open(archivePath, error) && archive.extractAll(folder, error);
}
