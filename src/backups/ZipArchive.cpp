#include "backups/ZipArchive.h"

#include "platform/ErrorText.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <zip.h>

#include <limits>
#include <optional>

// Linux and macOS extract through descriptor-relative calls that never follow a link. Other
// systems (and builds with VORN_FORCE_PORTABLE_FALLBACK, which exercise that path) check each
// step through Qt instead.
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <cerrno>
#include <io.h>
#endif

namespace
{

constexpr qint64 kBlock = 1 << 20;

// File types in the upper half of a ZIP entry's Unix attributes (the archive's values, not the host's).
constexpr quint32 kUnixTypeMask = 0170000;
constexpr quint32 kUnixLink = 0120000;
constexpr quint32 kUnixFile = 0100000;
constexpr quint32 kUnixFolder = 0040000;

// libzip words its errors in English; each one becomes a French sentence saying what to do.
QString libzipError(const zip_error_t *error)
{
    const int system = zip_error_code_system(error);
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("ce fichier n’est pas une archive ZIP ; choisissez une sauvegarde .vornbackup");
    case ZIP_ER_INCONS:
        return QStringLiteral("l’archive est incohérente ou endommagée ; essayez une autre sauvegarde");
    case ZIP_ER_CRC:
        return QStringLiteral("le contenu de l’archive est endommagé (somme de contrôle incorrecte) ; "
                              "essayez une autre sauvegarde");
    case ZIP_ER_EOF:
        return QStringLiteral("l’archive est tronquée ; sa copie a peut-être été interrompue");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return QStringLiteral("les données compressées de l’archive sont endommagées ; essayez une autre sauvegarde");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("l’archive utilise une méthode de compression que Vorn ne lit pas");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("l’archive est chiffrée ; Vorn ne lit que des archives non chiffrées");
    case ZIP_ER_MULTIDISK:
        return QStringLiteral("les archives en plusieurs parties ne sont pas prises en charge");
    case ZIP_ER_MEMORY:
        return QStringLiteral("mémoire insuffisante ; fermez des programmes puis réessayez");
    case ZIP_ER_CANCELLED:
        return QStringLiteral("opération annulée");
    case ZIP_ER_NOENT:
        return QStringLiteral("fichier introuvable");
    case ZIP_ER_EXISTS:
        return QStringLiteral("un fichier de ce nom existe déjà");
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_OPEN:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_REMOVE:
    case ZIP_ER_TELL:
        if (zip_error_system_type(error) == ZIP_ET_SYS && system != 0)
            return ErrorText::system(system);
        return QStringLiteral("erreur de lecture ou d’écriture ; vérifiez le disque et réessayez");
    default:
        return QStringLiteral("erreur d’archive %1").arg(zip_error_code_zip(error));
    }
}

QString libzipError(zip_t *archive)
{
    return libzipError(zip_get_error(archive));
}

QString libzipError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = libzipError(&error);
    zip_error_fini(&error);
    return text;
}

QString libzipError(zip_file_t *file)
{
    return libzipError(zip_file_get_error(file));
}

// What an extraction may still write, and how far it has come.
struct Budget {
    quint64 freeBytes = 0;
    qint64 done = 0;
    qint64 total = 0;
    const ZipArchive::Progress *progress = nullptr;
    bool cancelled = false;

    bool report(const QString &name)
    {
        if (progress && *progress && !(*progress)(done, total, name))
            cancelled = true;
        return !cancelled;
    }
};

quint64 freeSpaceOf(const QString &folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.bytesAvailable() >= 0 ? quint64(storage.bytesAvailable())
                                                              : std::numeric_limits<quint64>::max();
}

// libzip takes file names as UTF-8 on Windows and in the file system's encoding elsewhere.
QByteArray zipPath(const QString &path)
{
#if defined(Q_OS_WIN)
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

QString openFolderError(const QString &folder, const QString &why)
{
    return QStringLiteral("Impossible d’ouvrir le dossier « %1 » : %2").arg(folder, why);
}

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)

static_assert(S_IFMT == kUnixTypeMask && S_IFLNK == kUnixLink && S_IFREG == kUnixFile && S_IFDIR == kUnixFolder);

QString systemError(int code)
{
    return ErrorText::system(code);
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

// One extracted file, written through its descriptor.
class OutputFile final
{
    Q_DISABLE_COPY_MOVE(OutputFile)
public:
    explicit OutputFile(int fd)
        : m_fd(fd)
    {
    }
    bool write(const char *data, qint64 size) { return kept(writeAll(m_fd.get(), data, size)); }
    bool close() { return kept(m_fd.close()); }
    QString errorString() const { return systemError(m_error); }

private:
    bool kept(bool ok)
    {
        if (!ok)
            m_error = errno;
        return ok;
    }

    Fd m_fd;
    int m_error = 0;
};

// The extraction folder, held open: every entry is reached from it without following a link,
// so no entry can reach outside it whatever came before.
class ExtractionFolder final
{
    Q_DISABLE_COPY_MOVE(ExtractionFolder)
public:
    ExtractionFolder() = default;

    bool open(const QString &folder, QString *error)
    {
        m_root.emplace(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_root->valid()) {
            *error = openFolderError(folder, systemError(errno));
            return false;
        }
        return true;
    }

    // Creates the entry's folders as needed and, for a file, the new file itself.
    bool create(const QStringList &names, bool isDirectory, std::optional<OutputFile> *out, QString *reason) const
    {
        QList<QByteArray> parts;
        for (const QString &part : names)
            parts.append(QFile::encodeName(part));
        const qsizetype folderCount = isDirectory ? parts.size() : parts.size() - 1;
        std::optional<Fd> current;
        for (qsizetype p = 0; p < folderCount; ++p) {
            const int parent = current ? current->get() : m_root->get();
            if (::mkdirat(parent, parts[p].constData(), 0700) != 0 && errno != EEXIST)
                return failed(reason);
            const int fd = ::openat(parent, parts[p].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return failed(reason);
            current.emplace(fd);
        }
        if (isDirectory)
            return true;

        const int parent = current ? current->get() : m_root->get();
        const int fd
            = ::openat(parent, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return failed(reason);
        out->emplace(fd);
        return true;
    }

private:
    static bool failed(QString *reason)
    {
        *reason = systemError(errno);
        return false;
    }

    std::optional<Fd> m_root;
};

#else

// Without a file system sync call in Qt, the archive is flushed, then committed on Windows
// (which needs write access to flush a file's buffers).
bool syncFile(const QString &path, QString *error)
{
    const QString failure = QStringLiteral("Impossible d’écrire l’archive « %1 » sur le disque : %2");
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) || !file.flush()) {
        *error = failure.arg(path, ErrorText::of(file));
        return false;
    }
#if defined(Q_OS_WIN)
    if (::_commit(file.handle()) != 0) {
        *error = failure.arg(path, ErrorText::system(errno));
        return false;
    }
#endif
    return true;
}

// One extracted file. NewOnly refuses any existing name, a link included, so nothing is
// overwritten and nothing is followed.
class OutputFile final
{
    Q_DISABLE_COPY_MOVE(OutputFile)
public:
    explicit OutputFile(const QString &path)
        : m_file(path)
    {
    }
    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered); }
    bool write(const char *data, qint64 size)
    {
        while (size > 0) {
            const qint64 written = m_file.write(data, size);
            if (written <= 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }
    bool close()
    {
        m_file.close();
        return m_file.error() == QFileDevice::NoError;
    }
    QString errorString() const { return ErrorText::of(m_file); }

private:
    QFile m_file;
};

bool isPlainFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink() && !info.isJunction();
}

// Windows gives two kinds of names a meaning of their own: a colon names a stream inside
// another file, and device names reach a device, whatever folder they are in. Other names it
// cannot store fail when the file is created.
bool isWindowsSafeName(const QString &part, QString *reason)
{
    if (part.contains(QLatin1Char(':'))) {
        *reason = QStringLiteral("deux-points dans « %1 »").arg(part);
        return false;
    }
    static const QStringList devices = { QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
        QStringLiteral("NUL"), QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
        QStringLiteral("COM4"), QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"),
        QStringLiteral("COM8"), QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"),
        QStringLiteral("LPT3"), QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"),
        QStringLiteral("LPT7"), QStringLiteral("LPT8"), QStringLiteral("LPT9") };
    if (devices.contains(part.section(QLatin1Char('.'), 0, 0).trimmed(), Qt::CaseInsensitive)) {
        *reason = QStringLiteral("nom réservé « %1 »").arg(part);
        return false;
    }
    return true;
}

// The extraction folder, checked step by step: each existing component must be a real folder,
// never a link or a junction, so no entry can reach outside it.
class ExtractionFolder final
{
    Q_DISABLE_COPY_MOVE(ExtractionFolder)
public:
    ExtractionFolder() = default;

    bool open(const QString &folder, QString *error)
    {
        const QFileInfo info(folder);
        if (!isPlainFolder(info)) {
            *error = openFolderError(folder, QStringLiteral("ce n’est pas un dossier ordinaire"));
            return false;
        }
        m_path = info.absoluteFilePath();
        return true;
    }

    // Creates the entry's folders as needed and, for a file, the new file itself.
    bool create(const QStringList &names, bool isDirectory, std::optional<OutputFile> *out, QString *reason) const
    {
        for (const QString &part : names) {
            if (!isWindowsSafeName(part, reason))
                return false;
        }
        const qsizetype folderCount = isDirectory ? names.size() : names.size() - 1;
        QString path = m_path;
        for (qsizetype p = 0; p < folderCount; ++p) {
            path += QLatin1Char('/') + names[p];
            QFileInfo info(path);
            if (!info.exists() && !info.isSymLink() && !info.isJunction()) {
                if (!QDir().mkdir(path)) {
                    *reason = QStringLiteral("impossible de créer le dossier « %1 »").arg(names[p]);
                    return false;
                }
                info.refresh();
            }
            if (!isPlainFolder(info)) {
                *reason = QStringLiteral("« %1 » n’est pas un dossier ordinaire").arg(names[p]);
                return false;
            }
        }
        if (isDirectory)
            return true;

        out->emplace(path + QLatin1Char('/') + names.last());
        if (!(*out)->open()) {
            *reason = (*out)->errorString();
            return false;
        }
        return true;
    }

private:
    QString m_path;
};

#endif

bool extractEntry(zip_t *archive, const ExtractionFolder &root, quint64 index, Budget *budget, QString *error);
bool checkEntry(zip_t *archive, quint64 index, zip_stat_t *st, QString *name, QString *error);

// Unix modes written into the archive's entries: whoever unzips a backup gets folders and
// files that only they can change, not the 0777 libzip would give a folder.
constexpr zip_uint32_t kFolderAttributes = (kUnixFolder | 0755u) << 16;
constexpr zip_uint32_t kFileAttributes = (kUnixFile | 0644u) << 16;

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
    m_zip = zip_open(zipPath(path).constData(), ZIP_CREATE | ZIP_EXCL, &code);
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
    if (index < 0 || zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0
        || zip_file_set_external_attributes(
               m_zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, kFolderAttributes)
            != 0) {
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
    zip_source_t *source = zip_source_file(m_zip, zipPath(sourcePath).constData(), 0, -1);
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
    if (zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0
        || zip_file_set_external_attributes(m_zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, kFileAttributes)
            != 0) {
        *error = QStringLiteral("Impossible d’ajouter « %1 » à l’archive : %2").arg(entryName, libzipError(m_zip));
        return false;
    }
    m_totalBytes += info.size();
    return true;
}

namespace
{

struct CommitProgress {
    const ZipArchive::Progress *progress;
    qint64 total;
    QString name;
    bool cancelled = false;
};

void onCommitProgress(zip_t *, double fraction, void *state)
{
    auto *commit = static_cast<CommitProgress *>(state);
    if (!commit->cancelled
        && !(*commit->progress)(qint64(fraction * double(commit->total)), commit->total, commit->name))
        commit->cancelled = true;
}

int onCommitCancel(zip_t *, void *state)
{
    return static_cast<CommitProgress *>(state)->cancelled ? 1 : 0;
}

} // namespace

bool ZipArchive::commit(QString *error, const Progress &progress, bool *cancelled)
{
    Q_ASSERT(m_zip);
    CommitProgress state { &progress, m_totalBytes, QFileInfo(m_path).fileName() };
    if (progress) {
        zip_register_progress_callback_with_state(m_zip, 0.001, onCommitProgress, nullptr, &state);
        zip_register_cancel_callback_with_state(m_zip, onCommitCancel, nullptr, &state);
    }
    if (zip_close(m_zip) != 0) {
        if (state.cancelled && cancelled)
            *cancelled = true;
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
    m_zip = zip_open(zipPath(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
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
        list.append({ QString::fromUtf8(st.name), st.comp_method, st.size, st.comp_size, st.crc });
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
    ExtractionFolder root;
    if (!root.open(folder, error))
        return false;
    Budget budget;
    budget.freeBytes = freeSpaceOf(folder);
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!extractEntry(m_zip, root, static_cast<quint64>(i), &budget, error))
            return false;
    }
    return true;
}

bool ZipArchive::checkEntries(QString *error) const
{
    Q_ASSERT(m_zip);
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        QString name;
        if (!checkEntry(m_zip, static_cast<quint64>(i), &st, &name, error))
            return false;
    }
    return true;
}

bool ZipArchive::extractEntries(
    const QStringList &names, const QString &folder, QString *error, const Progress &progress, bool *cancelled)
{
    Q_ASSERT(m_zip);
    ExtractionFolder root;
    if (!root.open(folder, error))
        return false;
    Budget budget;
    budget.freeBytes = freeSpaceOf(folder);
    budget.progress = &progress;
    QList<quint64> indexes;
    for (const QString &name : names) {
        const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        zip_stat_t st;
        zip_stat_init(&st);
        if (index < 0 || zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
            *error = QStringLiteral("Entrée « %1 » introuvable dans l’archive.").arg(name);
            return false;
        }
        indexes.append(static_cast<quint64>(index));
        budget.total += qint64(std::min<quint64>(st.size, quint64(std::numeric_limits<qint64>::max() / 2)));
    }
    for (const quint64 index : std::as_const(indexes)) {
        if (!extractEntry(m_zip, root, index, &budget, error)) {
            if (cancelled)
                *cancelled = budget.cancelled;
            return false;
        }
    }
    return true;
}

namespace
{

// Every reason to refuse an entry that its name and headers show, before anything is written.
bool checkEntry(zip_t *archive, quint64 index, zip_stat_t *stp, QString *name, QString *error)
{
    zip_stat_t &st = *stp;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
        *error = QStringLiteral("Entrée %1 illisible : %2").arg(index).arg(libzipError(archive));
        return false;
    }
    *name = QString::fromUtf8(st.name);
    auto refuse = [&](const QString &why) {
        *error = QStringLiteral("Entrée « %1 » refusée : %2").arg(*name, why);
        return false;
    };
    QString reason;
    if (!ZipArchive::isSafeEntryName(*name, &reason))
        return refuse(reason);
    const bool isDirectory = name->endsWith(QLatin1Char('/'));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return refuse(libzipError(archive));
    if (opsys == ZIP_OPSYS_UNIX) {
        const quint32 type = (attributes >> 16) & kUnixTypeMask;
        if (type == kUnixLink)
            return refuse(QStringLiteral("lien symbolique"));
        if (type != 0 && type != kUnixFile && type != kUnixFolder)
            return refuse(QStringLiteral("type de fichier non pris en charge"));
        if ((type == kUnixFolder) != isDirectory && type != 0)
            return refuse(QStringLiteral("type de fichier incohérent"));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return refuse(QStringLiteral("entrée chiffrée"));
    if (isDirectory && st.size != 0)
        return refuse(QStringLiteral("dossier avec contenu"));
    if (!isDirectory && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return refuse(QStringLiteral("méthode de compression %1 non prise en charge").arg(st.comp_method));
    if (!isDirectory && st.comp_method != ZIP_CM_STORE
        && (st.comp_size == 0 ? st.size > 0 : st.size / st.comp_size >= ZipArchive::kMaxCompressionRatio))
        return refuse(QStringLiteral("taux de compression anormal, l’archive est peut-être piégée"));
    return true;
}

bool extractEntry(zip_t *archive, const ExtractionFolder &root, quint64 index, Budget *budget, QString *error)
{
    zip_stat_t st;
    QString name;
    if (!checkEntry(archive, index, &st, &name, error))
        return false;
    auto refuse = [&](const QString &why) {
        *error = QStringLiteral("Entrée « %1 » refusée : %2").arg(name, why);
        return false;
    };
    QString reason;
    const bool isDirectory = name.endsWith(QLatin1Char('/'));
    if (!isDirectory && st.size > budget->freeBytes)
        return refuse(QStringLiteral("%1 octets annoncés, plus que l’espace libre du disque").arg(st.size));

    std::optional<OutputFile> out;
    if (!root.create(name.split(QLatin1Char('/'), Qt::SkipEmptyParts), isDirectory, &out, &reason))
        return refuse(reason);
    if (isDirectory)
        return true;

    zip_file_t *in = zip_fopen_index(archive, index, 0);
    if (!in) {
        *error = QStringLiteral("Entrée « %1 » illisible : %2").arg(name, libzipError(archive));
        return false;
    }
    // Read until libzip reports the end: it checks the CRC-32 only when a read reaches it.
    QByteArray buffer(kBlock, Qt::Uninitialized);
    quint64 total = 0;
    QString failure;
    for (;;) {
        const zip_int64_t got = zip_fread(in, buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
        if (got < 0) {
            failure = QStringLiteral("Entrée « %1 » endommagée : %2").arg(name, libzipError(in));
            break;
        }
        if (got == 0)
            break;
        total += static_cast<quint64>(got);
        // The sizes an archive declares can lie; what is really written is held to the same limits.
        if (total > st.size || total > budget->freeBytes) {
            failure = QStringLiteral("Entrée « %1 » endommagée : plus de données que sa taille annoncée").arg(name);
            break;
        }
        if (!out->write(buffer.constData(), got)) {
            failure = QStringLiteral("Impossible d’écrire « %1 » : %2").arg(name, out->errorString());
            break;
        }
        budget->done += got;
        if (!budget->report(name)) {
            failure = QStringLiteral("Restauration annulée.");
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
    if (!out->close()) {
        *error = QStringLiteral("Impossible d’écrire « %1 » : %2").arg(name, out->errorString());
        return false;
    }
    budget->freeBytes -= total;
    return true;
}

} // namespace

bool ZipArchive::compressFolder(
    const QString &folder, const QString &archivePath, QString *error, const Progress &progress, bool *cancelled)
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
    return archive.commit(error, progress, cancelled);
}

bool ZipArchive::extract(const QString &archivePath, const QString &folder, QString *error)
{
    ZipArchive archive;
    return archive.open(archivePath, error) && archive.extractAll(folder, error);
}
