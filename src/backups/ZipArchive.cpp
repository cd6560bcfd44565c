// Writing an archive: stored entries, streamed from disk when the archive is committed.

#include "backups/ZipArchive.h"

#include "backups/ZipSupport.h"
#include "platform/ErrorText.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <cerrno>
#include <io.h>
#endif

using ZipSupport::libzipError;
using ZipSupport::zipPath;

namespace
{

// Unix modes written into the archive's entries: whoever unzips a backup gets folders and
// files that only they can change, not the 0777 libzip would give a folder.
constexpr zip_uint32_t kFolderAttributes = (ZipSupport::kUnixFolder | 0755u) << 16;
// The Unix mode takes the upper 16 bits of an entry's external attributes, hence the shift; it is
// read as a mode only because the entries are also marked ZIP_OPSYS_UNIX.
constexpr zip_uint32_t kFileAttributes = (ZipSupport::kUnixFile | 0644u) << 16;

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)

bool syncFile(const QString &path, QString *error)
{
    // A read-only descriptor is enough: fsync flushes the file's dirty pages whichever descriptor
    // wrote them.
    ZipSupport::Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) {
        *error = QStringLiteral("Impossible d’écrire l’archive « %1 » sur le disque : %2")
                     .arg(path, ErrorText::system(errno));
        return false;
    }
    return true;
}

#else

// Without a file system sync call in Qt, the archive is flushed, then committed on Windows
// (which needs write access to flush a file's buffers).
bool syncFile(const QString &path, QString *error)
{
    const QString failure = QStringLiteral("Impossible d’écrire l’archive « %1 » sur le disque : %2");
    QFile file(path);
    // ExistingOnly makes a vanished archive an error here; plain ReadWrite would create an empty
    // file in its place and report success.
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

#endif

// Shared by the two libzip callbacks below during one zip_close: the progress callback sets
// cancelled, the cancel callback reads it. It lives on commit's stack, and commit closes or
// discards the archive before returning.
struct CommitProgress {
    const ZipArchive::Progress *progress;
    qint64 total;
    QString name;
    bool cancelled = false;
};

// Turns libzip's fraction into bytes of the total: 0.25 of 4000 bytes is reported as 1000. A false
// answer from the progress function asks for cancellation; it is remembered, and the function is
// not called again.
void onCommitProgress(zip_t *, double fraction, void *state)
{
    auto *commit = static_cast<CommitProgress *>(state);
    if (!commit->cancelled
        && !(*commit->progress)(qint64(fraction * double(commit->total)), commit->total, commit->name))
        commit->cancelled = true;
}

// A non-zero answer makes libzip abandon the write, so zip_close fails and commit takes its error
// path.
int onCommitCancel(zip_t *, void *state)
{
    return static_cast<CommitProgress *>(state)->cancelled ? 1 : 0;
}

// The bytes of a file looked at before, read when the commit reaches its entry: one file is open
// at a time, however many the archive holds.
struct LookedFile {
    // Borrowed, not copied: the folder must outlive the commit, when the file is finally opened
    // through it.
    const RegularFile::Folder *folder;
    QString name;
    RegularFile::Identity identity;
    QString *firstError; // the archive's, read once the commit failed
    RegularFile file;
    qint64 offset = 0;
    zip_error_t error;

    // Keeps the first message only, so a later failure cannot hide the cause, and records the code
    // that libzip fetches with ZIP_SOURCE_ERROR. The -1 is how a source callback reports failure.
    zip_int64_t fail(const QString &text, int code = ZIP_ER_READ)
    {
        if (firstError->isEmpty())
            *firstError = text;
        zip_error_set(&error, code, 0);
        return -1;
    }
};

// The source callback behind addLooked. Nothing is opened when the entry is added; libzip sends
// the commands while commit runs, and ZIP_SOURCE_FREE ends the life of the state.
zip_int64_t readLookedFile(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *looked = static_cast<LookedFile *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN: {
        QString error;
        if (!looked->file.openLooked(*looked->folder, looked->name, looked->identity, &error))
            return looked->fail(QStringLiteral("Impossible de lire « %1 » : %2")
                                    .arg(looked->folder->path() + QLatin1Char('/') + looked->name, error),
                ZIP_ER_OPEN);
        // Each open starts again at the first byte, since libzip may open a source more than once.
        looked->offset = 0;
        return 0;
    }
    case ZIP_SOURCE_READ: {
        // Never reads past the size recorded earlier, so the entry keeps the length announced by
        // ZIP_SOURCE_STAT even if the file has grown. With a size of 10000, an offset of 8192 and
        // a buffer of 8192, 1808 bytes are wanted.
        const qint64 wanted
            = qint64(std::min<zip_uint64_t>(length, zip_uint64_t(looked->identity.size - looked->offset)));
        // Zero tells libzip the entry is complete; an empty file ends here on its first read.
        if (wanted == 0)
            return 0;
        const qint64 got = SafeFile::readSome(looked->file, static_cast<char *>(data), wanted);
        if (got <= 0) {
            // Shorter than it was: cut while the archive was written.
            const QString path = looked->folder->path() + QLatin1Char('/') + looked->name;
            return looked->fail(
                QStringLiteral("Impossible de lire « %1 » : %2")
                    .arg(path, got < 0 ? SafeFile::readErrorText(looked->file) : RegularFile::changedText(path)));
        }
        looked->offset += got;
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        looked->file.close();
        return 0;
    case ZIP_SOURCE_STAT: {
        // Yields null and sets the error when libzip's buffer is too small for a zip_stat_t.
        auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &looked->error);
        if (!stat)
            return -1;
        // What a file source of the same file tells: its size and time.
        zip_stat_init(stat);
        stat->size = zip_uint64_t(looked->identity.size);
        stat->mtime = time_t(looked->identity.modified);
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&looked->error, data, length);
    case ZIP_SOURCE_FREE:
        // The last command for this state: libzip owns it once the source exists, so nothing else
        // may delete it after that.
        zip_error_fini(&looked->error);
        delete looked;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Neither seek nor tell is offered, so libzip can only read this source from front to
        // back. The list must end with -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&looked->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

// Reached with an open handle only when no commit finished the archive; discarding drops the
// pending entries without writing them.
ZipArchive::~ZipArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

// ZIP_EXCL refuses a path that already exists, so an earlier archive is not overwritten. Entries
// added later stay pending until commit.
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

// Fails on a name already in the archive, as no overwrite flag is given. Folders add nothing to
// m_totalBytes, which counts file contents only.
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

// Only registers the file: its contents are read during commit, so it must stay in place until
// then.
bool ZipArchive::addFile(const QString &entryName, const QString &sourcePath, QString *error)
{
    Q_ASSERT(m_zip);
    const QFileInfo info(sourcePath);
    // isFile() follows symbolic links, so a link to a regular file has to be ruled out separately.
    if (info.isSymLink() || !info.isFile()) {
        *error = QStringLiteral("« %1 » n’est pas un fichier ordinaire.").arg(sourcePath);
        return false;
    }
    // Offset 0 and length -1 stand for the whole file.
    zip_source_t *source = zip_source_file(m_zip, zipPath(sourcePath).constData(), 0, -1);
    if (!source) {
        *error = QStringLiteral("Impossible de lire « %1 » : %2").arg(sourcePath, libzipError(m_zip));
        return false;
    }
    if (!storeEntry(entryName, source, error))
        return false;
    m_totalBytes += info.size();
    return true;
}

// Takes over the source in every case, so callers must not free it, even after a failure.
bool ZipArchive::storeEntry(const QString &entryName, zip_source *source, QString *error)
{
    const zip_int64_t index = zip_file_add(m_zip, entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // A failed zip_file_add leaves the source with the caller. Once it succeeds the archive
        // owns the source, which is why the failure further down does not free it.
        zip_source_free(source);
        *error = QStringLiteral("Impossible d’ajouter « %1 » à l’archive : %2").arg(entryName, libzipError(m_zip));
        return false;
    }
    // Without this libzip would deflate the entry by default.
    if (zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0
        || zip_file_set_external_attributes(m_zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, kFileAttributes)
            != 0) {
        *error = QStringLiteral("Impossible d’ajouter « %1 » à l’archive : %2").arg(entryName, libzipError(m_zip));
        return false;
    }
    return true;
}

bool ZipArchive::addLooked(const QString &entryName, const RegularFile::Folder &folder, const QString &name,
    const RegularFile::Identity &identity, QString *error)
{
    Q_ASSERT(m_zip);
    // The name and identity are copied, but the folder and m_sourceError are held by pointer, so
    // both must stay where they are until the commit is over.
    auto *looked = new LookedFile { &folder, name, identity, &m_sourceError, {}, 0, {} };
    zip_error_init(&looked->error);
    zip_source_t *source = zip_source_function(m_zip, readLookedFile, looked);
    if (!source) {
        // No source exists yet to send ZIP_SOURCE_FREE, so the state is released by hand. After
        // this point, freeing the source deletes it, as storeEntry does on failure.
        zip_error_fini(&looked->error);
        delete looked;
        *error = QStringLiteral("Impossible d’ajouter « %1 » à l’archive : %2").arg(entryName, libzipError(m_zip));
        return false;
    }
    if (!storeEntry(entryName, source, error))
        return false;
    m_totalBytes += identity.size;
    return true;
}

bool ZipArchive::addBytes(const QString &entryName, const QByteArray &bytes, QString *error)
{
    Q_ASSERT(m_zip);
    // The buffer source neither copies nor frees its bytes (last argument 0), so m_held keeps them
    // alive until libzip reads them in commit.
    m_held.append(bytes);
    zip_source_t *source = zip_source_buffer(m_zip, m_held.last().constData(), zip_uint64_t(bytes.size()), 0);
    if (!source) {
        *error = QStringLiteral("Impossible d’ajouter « %1 » à l’archive : %2").arg(entryName, libzipError(m_zip));
        return false;
    }
    if (!storeEntry(entryName, source, error))
        return false;
    m_totalBytes += bytes.size();
    return true;
}

// Writes all pending entries, then flushes the file and its folder. After a failed or successful
// zip_close the handle is gone, so nothing more can be added.
bool ZipArchive::commit(QString *error, const Progress &progress, bool *cancelled)
{
    Q_ASSERT(m_zip);
    CommitProgress state { &progress, m_totalBytes, QFileInfo(m_path).fileName() };
    if (progress) {
        // 0.001 limits reports to steps of at least a thousandth: about every 2000 bytes for a
        // total of 2000000.
        zip_register_progress_callback_with_state(m_zip, 0.001, onCommitProgress, nullptr, &state);
        zip_register_cancel_callback_with_state(m_zip, onCommitCancel, nullptr, &state);
    }
    if (zip_close(m_zip) != 0) {
        // A cancelled commit also returns false with an error text, so the caller tells it from a
        // real failure by this flag.
        if (state.cancelled && cancelled)
            *cancelled = true;
        *error = !m_sourceError.isEmpty()
            ? m_sourceError
            : QStringLiteral("Impossible d’écrire l’archive « %1 » : %2").arg(m_path, libzipError(m_zip));
        // A failed zip_close leaves the handle open, so it must be discarded here.
        zip_discard(m_zip);
        m_zip = nullptr;
        return false;
    }
    // A successful zip_close has freed the handle; clearing it keeps the destructor from
    // discarding it again.
    m_zip = nullptr;
    // libzip writes nothing at all for an archive without entries.
    if (!QFileInfo::exists(m_path)) {
        *error = QStringLiteral("L’archive « %1 » n’a aucune entrée.").arg(m_path);
        return false;
    }
    // zip_close renames its finished temporary file into place but never flushes it.
    if (!syncFile(m_path, error))
        return false;
    // The rename is a change to the folder, which flushing the file alone does not cover.
    SafeFile::syncDirectory(QFileInfo(m_path).absolutePath());
    return true;
}

bool ZipArchive::compressFolder(
    const QString &folder, const QString &archivePath, QString *error, const Progress &progress, bool *cancelled)
{
    const QFileInfo top(folder);
    if (!top.isDir() || top.isSymLink()) {
        *error = QStringLiteral("Le dossier « %1 » n’existe pas.").arg(folder);
        return false;
    }
    // Entries sit under the folder's own name: for a folder "A", the file "sub/x.txt" becomes
    // "A/sub/x.txt". This is the single top folder that locateDataFile accepts.
    const QString prefix = top.fileName() + QLatin1Char('/');
    const QDir base(top.absoluteFilePath());
    ZipArchive archive;
    if (!archive.create(archivePath, error))
        return false;
    // Hidden and System also list dot files, broken links and special files, so that those which
    // cannot be archived stop the export rather than being left out silently.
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
    // The top folder gets no entry of its own, so an empty folder reaches this point with nothing
    // added and commit reports an archive without entries.
    return archive.commit(error, progress, cancelled);
}
