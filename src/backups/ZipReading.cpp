// Reading an archive: opening it with strict checks, listing, checking and extracting its
// entries without ever leaving the target folder.

#include "backups/ZipArchive.h"

#include "backups/ZipSupport.h"
#include "platform/ErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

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
#endif

using ZipSupport::kUnixFile;
using ZipSupport::kUnixFolder;
using ZipSupport::kUnixLink;
using ZipSupport::kUnixTypeMask;
using ZipSupport::libzipError;
using ZipSupport::zipPath;

namespace
{

// One mebibyte (1048576 bytes): the size of the read buffer, and so the most that is written
// between two progress reports.
constexpr qint64 kBlock = 1 << 20;

// What an extraction may still write, and how far it has come.
struct Budget {
    // Lowered after each extracted file, so the files of one run share a single allowance.
    quint64 freeBytes = 0;
    qint64 done = 0;
    qint64 total = 0;
    const ZipArchive::Progress *progress = nullptr;
    bool cancelled = false;

    // Returns false once the callback has asked to stop, and the flag then stays set. With no
    // callback, or an empty one, the work goes on.
    bool report(const QString &name)
    {
        if (progress && *progress && !(*progress)(done, total, name))
            cancelled = true;
        return !cancelled;
    }
};

// When the free space cannot be learned, the largest quint64 is returned: the space checks then
// let everything through, and a full disk shows up as a write error instead.
quint64 freeSpaceOf(const QString &folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.bytesAvailable() >= 0 ? quint64(storage.bytesAvailable())
                                                              : std::numeric_limits<quint64>::max();
}

QString openFolderError(const QString &folder, const QString &why)
{
    return QStringLiteral("Impossible d’ouvrir le dossier « %1 » : %2").arg(folder, why);
}

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)

// The archive's type values are compared with constants fixed by the ZIP side; this stops the
// build on a host whose own mode bits differ.
static_assert(S_IFMT == kUnixTypeMask && S_IFLNK == kUnixLink && S_IFREG == kUnixFile && S_IFDIR == kUnixFolder);

using ZipSupport::Fd;

QString systemError(int code)
{
    return ErrorText::system(code);
}

// write may accept fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An interrupted call is retried. On failure errno is left as write set it, for the caller
// to read.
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
    // Called explicitly before an entry counts as extracted; leaving it to the destructor would
    // lose the error.
    bool close() { return kept(m_fd.close()); }
    QString errorString() const { return systemError(m_error); }

private:
    // Must run straight after the system call, since any later call may replace errno.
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
        // O_NOFOLLOW covers only the last component of the path: the target itself may not be a
        // link, while links higher up are followed as usual.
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
        // Expects names already split and free of ".." components; openat would climb out of the
        // folder on one.
        QList<QByteArray> parts;
        for (const QString &part : names)
            parts.append(QFile::encodeName(part));
        // For the file "a/b/c.txt" there are three parts and two folders to walk; for the folder
        // "a/b/" both parts are folders.
        const qsizetype folderCount = isDirectory ? parts.size() : parts.size() - 1;
        std::optional<Fd> current;
        for (qsizetype p = 0; p < folderCount; ++p) {
            const int parent = current ? current->get() : m_root->get();
            // An existing name is accepted here because the openat below decides whether it really
            // is a folder. New folders are open to their owner only.
            if (::mkdirat(parent, parts[p].constData(), 0700) != 0 && errno != EEXIST)
                return failed(reason);
            // A link or a plain file under this name makes the call fail, which ends the walk
            // before anything is created beyond it.
            const int fd = ::openat(parent, parts[p].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return failed(reason);
            // Replacing the descriptor closes the parent's, so this has to come after the child
            // has been opened from it.
            current.emplace(fd);
        }
        if (isDirectory)
            return true;

        // An entry without a folder part goes straight under the root.
        const int parent = current ? current->get() : m_root->get();
        // O_EXCL makes an existing name, a link included, an error instead of a file to truncate.
        const int fd
            = ::openat(parent, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return failed(reason);
        out->emplace(fd);
        return true;
    }

private:
    // Reads errno, so it is called directly after the call that failed.
    static bool failed(QString *reason)
    {
        *reason = systemError(errno);
        return false;
    }

    std::optional<Fd> m_root;
};

#else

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
    // Unbuffered, so a full disk is reported by the write that meets it rather than at close.
    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered); }
    bool write(const char *data, qint64 size)
    {
        // Loops over partial writes; a result of zero counts as a failure too, otherwise the loop
        // could spin forever.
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
        // QFile::close returns nothing, so its outcome has to be read from the error state.
        m_file.close();
        return m_file.error() == QFileDevice::NoError;
    }
    QString errorString() const { return ErrorText::of(m_file); }

private:
    QFile m_file;
};

bool isPlainFolder(const QFileInfo &info)
{
    // isDir follows links and would accept a link to a folder, hence the two further tests.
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
    // Only the part before the first dot counts, without surrounding spaces and in any case:
    // "nul.txt" gives "nul" and is refused, while "console.txt" gives "console" and passes.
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
        // Made absolute so that a later change of the working directory cannot move the target.
        m_path = info.absoluteFilePath();
        return true;
    }

    // Creates the entry's folders as needed and, for a file, the new file itself.
    bool create(const QStringList &names, bool isDirectory, std::optional<OutputFile> *out, QString *reason) const
    {
        // All components are checked before the first folder is made, so a refused name leaves
        // nothing behind.
        for (const QString &part : names) {
            if (!isWindowsSafeName(part, reason))
                return false;
        }
        const qsizetype folderCount = isDirectory ? names.size() : names.size() - 1;
        QString path = m_path;
        for (qsizetype p = 0; p < folderCount; ++p) {
            path += QLatin1Char('/') + names[p];
            QFileInfo info(path);
            // exists follows links and is false for a dangling one; the link tests send that case
            // to the refusal below instead of to mkdir.
            if (!info.exists() && !info.isSymLink() && !info.isJunction()) {
                if (!QDir().mkdir(path)) {
                    *reason = QStringLiteral("impossible de créer le dossier « %1 »").arg(names[p]);
                    return false;
                }
                // QFileInfo caches what it saw, and would still report the new folder as missing.
                info.refresh();
            }
            // Runs for folders found and folders just made alike, before the path is extended
            // through them.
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

// Every reason to refuse an entry that its name and headers show, before anything is written.
bool checkEntry(zip_t *archive, quint64 index, zip_stat_t *stp, QString *name, QString *error)
{
    // The filled-in stat and name go back to the caller, so an extraction works from the same
    // values that were checked.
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
    // Comes before the other checks and before the name is used for any path.
    if (!ZipArchive::isSafeEntryName(*name, &reason))
        return refuse(reason);
    // The trailing slash is what marks a folder; the checks below make sure the type and size
    // agree with it.
    const bool isDirectory = name->endsWith(QLatin1Char('/'));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return refuse(libzipError(archive));
    // The upper 16 bits hold a Unix mode only when the entry says it was made on Unix. A mode of
    // 0100644 masks to 0100000, a regular file.
    if (opsys == ZIP_OPSYS_UNIX) {
        const quint32 type = (attributes >> 16) & kUnixTypeMask;
        if (type == kUnixLink)
            return refuse(QStringLiteral("lien symbolique"));
        if (type != 0 && type != kUnixFile && type != kUnixFolder)
            return refuse(QStringLiteral("type de fichier non pris en charge"));
        // A type of zero means none was recorded, so the name alone decides. Otherwise "a/" typed
        // as a file, or "a" typed as a folder, is refused.
        if ((type == kUnixFolder) != isDirectory && type != 0)
            return refuse(QStringLiteral("type de fichier incohérent"));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return refuse(QStringLiteral("entrée chiffrée"));
    // Extraction never reads the data of a folder entry, so declared content would be dropped
    // without a word.
    if (isDirectory && st.size != 0)
        return refuse(QStringLiteral("dossier avec contenu"));
    if (!isDirectory && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return refuse(QStringLiteral("méthode de compression %1 non prise en charge").arg(st.comp_method));
    // Stored entries are exempt, as they do not expand. The division drops the remainder: 999999
    // bytes from 1000 give 999 and pass, 1000000 from 1000 give 1000 and are refused. A compressed
    // size of zero is handled apart to avoid dividing by it, and passes only if the entry is
    // empty.
    if (!isDirectory && st.comp_method != ZIP_CM_STORE
        && (st.comp_size == 0 ? st.size > 0 : st.size / st.comp_size >= ZipArchive::kMaxCompressionRatio))
        return refuse(QStringLiteral("taux de compression anormal, l’archive est peut-être piégée"));
    return true;
}

// Checks the headers, creates the output, copies block by block, then verifies the end of the
// entry, its length and the closing of the file. Only after all of that is the allowance lowered
// and true returned. A cancel also returns false, with budget->cancelled telling it apart from
// damage.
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
    // Refused on the declared size, before the file or any of its folders is created.
    if (!isDirectory && st.size > budget->freeBytes)
        return refuse(QStringLiteral("%1 octets annoncés, plus que l’espace libre du disque").arg(st.size));

    std::optional<OutputFile> out;
    // SkipEmptyParts drops the empty piece after a folder's trailing slash: "a/b/" gives "a" and
    // "b". Other empty components were refused by checkEntry.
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
        // Counted before the block is written, so a block that crosses a limit never reaches the
        // disk.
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
        // Reported after the write, so the progress counts bytes handed to the disk. An empty file
        // reports nothing.
        budget->done += got;
        if (!budget->report(name)) {
            failure = QStringLiteral("Restauration annulée.");
            break;
        }
    }
    // Reached on every way out of the loop. Messages drawn from the entry's handle are already
    // built by then, since this call frees it.
    const int closed = zip_fclose(in);
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    if (closed != 0) {
        *error = QStringLiteral("Entrée « %1 » endommagée : %2").arg(name, libzipError(closed));
        return false;
    }
    // Too much data was stopped in the loop, so this catches too little: an entry declaring 10
    // bytes that ends after 8.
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
    // With 100 bytes free, a 60-byte file leaves 40, so a following 50-byte file is refused
    // although it would have fitted alone. It cannot wrap below zero, because the loop kept total
    // within freeBytes.
    budget->freeBytes -= total;
    return true;
}

} // namespace

bool ZipArchive::open(const QString &path, QString *error)
{
    // An object serves one archive; opening over a live handle would leak it.
    Q_ASSERT(!m_zip);
    int code = 0;
    // CHECKCONS makes libzip refuse duplicate names and local headers that disagree with the
    // central directory.
    m_zip = zip_open(zipPath(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    // zip_open gives no handle to question on failure, only the code. m_zip then stays null and
    // m_path is left alone.
    if (!m_zip) {
        *error = QStringLiteral("« %1 » n’est pas une archive ZIP lisible : %2").arg(path, libzipError(code));
        return false;
    }
    m_path = path;
    return true;
}

// Gives the headers as declared, without the checks of checkEntry. An archive that is not open
// yields an empty list.
QList<ZipArchive::Entry> ZipArchive::entries() const
{
    QList<Entry> list;
    if (!m_zip)
        return list;
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry whose headers cannot be read is left out, so the list can be shorter than the
        // archive and its positions are not archive indexes.
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        list.append({ QString::fromUtf8(st.name), st.comp_method, st.size, st.comp_size, st.crc });
    }
    return list;
}

// Looks at the text alone and never at the disk. `reason` may be null, and is written only on
// refusal.
bool ZipArchive::isSafeEntryName(const QString &name, QString *reason)
{
    auto refuse = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (name.isEmpty())
        return refuse(QStringLiteral("nom vide"));
    // Windows takes a backslash as a separator, so "..\x" would pass as one harmless component
    // here and climb out there.
    if (name.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("barre oblique inverse dans le chemin"));
    if (name.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("chemin absolu"));
    // Covers both "C:/x" and "C:x". A colon further on, as in "ab:c", passes here.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return refuse(QStringLiteral("chemin absolu"));
    // Paths go to the system as C strings, which end at the first null: the name created would
    // differ from the name checked.
    if (name.contains(QChar(0)))
        return refuse(QStringLiteral("caractère nul dans le nom"));
    QStringView rest(name);
    // One trailing slash is the folder mark. Only one is removed, so "a//" still leaves an empty
    // component and is refused.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    for (const QStringView part : rest.split(QLatin1Char('/'))) {
        if (part.isEmpty())
            return refuse(QStringLiteral("composant vide"));
        // Compares whole components, so "..." or "..a" is an ordinary name.
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return refuse(QStringLiteral("composant « %1 »").arg(part));
    }
    return true;
}

// Entries are taken in archive order, and a file may precede its folder because missing folders
// are made on the way. Those already extracted stay on disk when a later one fails.
bool ZipArchive::extractAll(const QString &folder, QString *error)
{
    Q_ASSERT(m_zip);
    ExtractionFolder root;
    if (!root.open(folder, error))
        return false;
    // No progress callback is set, so this extraction cannot be cancelled.
    Budget budget;
    budget.freeBytes = freeSpaceOf(folder);
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!extractEntry(m_zip, root, static_cast<quint64>(i), &budget, error))
            return false;
    }
    return true;
}

// Reads no entry data, so CRC errors and false sizes go unseen here; nor does it look at free
// space or at names reserved by Windows.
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

// Works in two passes: all names are located first, so a missing one fails before anything is
// written, then the entries are extracted in the order given. A file named twice is refused the
// second time, because it already exists.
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
        // A size beyond half the qint64 range is cut to that half, so its conversion to a signed
        // number cannot turn negative.
        budget.total += qint64(std::min<quint64>(st.size, quint64(std::numeric_limits<qint64>::max() / 2)));
    }
    for (const quint64 index : std::as_const(indexes)) {
        if (!extractEntry(m_zip, root, index, &budget, error)) {
            // Written only when an entry fails to extract; on success or a missing name it keeps
            // the caller's value, which should therefore start as false.
            if (cancelled)
                *cancelled = budget.cancelled;
            return false;
        }
    }
    return true;
}

bool ZipArchive::extract(const QString &archivePath, const QString &folder, QString *error)
{
    ZipArchive archive;
    // The order matters: extractAll requires an open archive, and is skipped when open fails.
    return archive.open(archivePath, error) && archive.extractAll(folder, error);
}
