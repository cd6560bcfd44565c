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
constexpr zip_uint32_t kFileAttributes = (ZipSupport::kUnixFile | 0644u) << 16;

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)

bool syncFile(const QString &path, QString *error)
{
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
