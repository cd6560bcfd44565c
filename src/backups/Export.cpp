// Manual backups: the archive export.
#include "backups/BackupWork.h"
#include "backups/WorkFolder.h"
#include "backups/ZipArchive.h"
#include "platform/Console.h"
#include "platform/ErrorText.h"
#include "platform/Paths.h"
#include "platform/ProcessLock.h"
#include "platform/Prompter.h"
#include "platform/RegularFile.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/DataFolder.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <memory>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace
{

// Puts the file into the staging folder. A hard link costs nothing and the staged file is only
// read; a copy is made where linking is impossible (another file system, or a system where
// Vorn does not link). Only a regular file directly inside the attachments folder is staged,
// opened without following a link: a name there may hold a link that a sync engine carried in,
// pointing at a private file of this machine. `refused` tells such a file from a failure.
bool stageFile(
    const QString &source, const QString &attachmentsFolder, const QString &destination, bool *refused, QString *error)
{
    RegularFile file;
    if (!file.openRegular(source, RegularFile::kNoLimit, error, RegularFile::Links::refuse, attachmentsFolder)) {
        *refused = file.refusal() == RegularFile::Refusal::notRegular;
        if (!*refused)
            *error = QStringLiteral("Impossible de copier « %1 » : %2").arg(source, *error);
        return false;
    }
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    const QByteArray to = QFile::encodeName(destination);
    if (::linkat(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD, to.constData(), 0) == 0) {
        // The link names whatever the name held a moment later: it must be the file opened.
        struct stat opened {
        };
        struct stat staged {
        };
        if (::fstat(file.handle(), &opened) == 0 && ::lstat(to.constData(), &staged) == 0
            && opened.st_dev == staged.st_dev && opened.st_ino == staged.st_ino)
            return true;
        ::unlink(to.constData());
        *error = RegularFile::notRegularText(source);
        *refused = true;
        return false;
    }
#endif
    // The copy reads the file opened above, never the name again.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    bool readFailed = false;
    const SafeFile::Result copied = SafeFile::write(destination, [&](const SafeFile::Put &put) {
        for (;;) {
            const qint64 got = SafeFile::readSome(file, buffer.data(), buffer.size());
            if (got < 0) {
                readFailed = true;
                return false;
            }
            if (got == 0)
                return true;
            if (!put(QByteArrayView(buffer.constData(), got)))
                return false;
        }
    });
    if (!copied) {
        *error = QStringLiteral("Impossible de copier « %1 » : %2")
                     .arg(source, readFailed ? SafeFile::readErrorText(file) : copied.error);
        return false;
    }
    return true;
}

// Fills the staging folder with the attachment copies and the data file. Only copies inside
// the attachments folder are archived: a record from a received backup or a hand-edited file
// can name any file of the user's, which must never leave the machine in a backup.
bool stage(const QString &staging, const BackupWork::ExportRequest &request, QStringList *leftOut, QString *error)
{
    const QString attachments = QDir(staging).filePath(QStringLiteral("attachments"));
    if (!QDir().mkdir(attachments)) {
        *error = QStringLiteral("Impossible de créer le dossier « %1 ».").arg(attachments);
        return false;
    }
    SavedData data = request.data;
    // The names of the records left out, which no entry may take: the restore finds each
    // record's entry by the name its path ends with, and a record left out must find none.
    QSet<QString> reserved;
    for (const LinkItem &item : std::as_const(data.items)) {
        for (const Attachment &attachment : item.attachments) {
            if (!attachment.filePath.isEmpty()
                && !Paths::isDirectlyInside(attachment.filePath, request.attachmentsFolder))
                reserved.insert(Paths::lastPathComponent(attachment.filePath));
        }
    }
    const auto entryName = [&](const QString &wanted) {
        QString name = Paths::firstFreeName(attachments, wanted);
        if (!reserved.contains(name))
            return name;
        QString stem;
        QString extension;
        Paths::splitExtension(wanted, &stem, &extension);
        for (quint64 n = 1;; ++n) {
            name = stem + QLatin1Char('-') + QString::number(n) + QLatin1Char('.') + extension;
            if (!reserved.contains(name) && !QFileInfo::exists(QDir(attachments).filePath(name)))
                return name;
        }
    };
    for (LinkItem &item : data.items) {
        for (Attachment &attachment : item.attachments) {
            const QString source = attachment.filePath;
            if (source.isEmpty() || (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()))
                continue;
            const QString shown
                = attachment.fileName.isEmpty() ? Paths::lastPathComponent(source) : attachment.fileName;
            if (!Paths::isDirectlyInside(source, request.attachmentsFolder)) {
                leftOut->append(shown);
                continue;
            }
            const QString name = entryName(Paths::lastPathComponent(source));
            bool refused = false;
            if (!stageFile(source, request.attachmentsFolder, QDir(attachments).filePath(name), &refused, error)) {
                if (!refused)
                    return false;
                // A link, a FIFO or a device in the attachments folder: not the user's copy.
                error->clear();
                leftOut->append(shown);
                continue;
            }
            // The archived record names its own entry: two copies that share a file name get
            // two entries, and each record must find its own again.
            attachment.filePath = QFileInfo(source).absolutePath() + QLatin1Char('/') + name;
        }
    }
    const SafeFile::Result written
        = SafeFile::write(QDir(staging).filePath(DataLayout::dataFile), DataFileCodec::encode(data));
    if (!written) {
        *error = written.error;
        return false;
    }
    return true;
}

// Replacing Vorn's own files with an archive would destroy what the backup is meant to keep.
bool isVornOwnFile(const BackupWork::ExportRequest &request)
{
    const QString canonical = QFileInfo(request.destination).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    for (const QString &own : request.ownFiles) {
        if (QFileInfo(own).canonicalFilePath() == canonical)
            return true;
    }
    return Paths::isDirectlyInside(canonical, request.attachmentsFolder);
}

const QLatin1String kNoteSuffix(".path");
const QLatin1String kLockSuffix(".lock");

// Names libzip's temporary file of `partial` may have: "<partial>.XXXXXX".
bool isZipTemporaryOf(const QString &partial, const QString &candidate)
{
    static const QRegularExpression suffix(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    return candidate.size() == partial.size() + 7 && candidate.startsWith(partial)
        && suffix.match(QStringView(candidate).mid(partial.size())).hasMatch();
}

// Removes the partial file and libzip's temporary of it, and nothing else: entries that are
// neither a regular file nor a link (a folder made there since) stay.
int removePartialFiles(const QString &partial)
{
    int removed = 0;
    const QFileInfo info(partial);
    QDir dir = info.absoluteDir();
    const QStringList candidates
        = dir.entryList({ info.fileName() + QLatin1Char('*') }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        if (name != info.fileName() && !isZipTemporaryOf(info.fileName(), name))
            continue;
        const QFileInfo entry(dir.filePath(name));
        if (entry.isDir() && !entry.isSymLink())
            continue;
        if (dir.remove(name))
            ++removed;
    }
    return removed;
}

// The note of one running export: written, on disk, before the partial file exists, and gone
// once the archive is in place or the partial file removed.
class PendingNote final
{
    Q_DISABLE_COPY_MOVE(PendingNote)

public:
    PendingNote(const QString &folder, const QString &partial, QString *error)
    {
        if (folder.isEmpty())
            return; // nowhere to note it: the next export to this destination still clears it
        if (!Paths::makePrivatePath(folder, error))
            return;
        const QString base = QDir(folder).filePath(uuidText(QUuid::createUuid()));
        m_lock = std::make_unique<ProcessLock>(base + kLockSuffix);
        if (!m_lock->tryLock()) {
            m_lock.reset();
            *error = QStringLiteral("Impossible de créer le fichier « %1 ».").arg(base + kLockSuffix);
            return;
        }
        const SafeFile::Result written = SafeFile::write(base + kNoteSuffix, partial.toUtf8());
        if (!written) {
            m_lock.reset();
            *error = written.error;
            return;
        }
        m_note = base + kNoteSuffix;
        m_folder = folder;
    }
    ~PendingNote()
    {
        if (m_note.isEmpty())
            return;
        QFile::remove(m_note);
        SafeFile::syncDirectory(m_folder);
        m_lock.reset(); // the lock goes last, so a note without one is always a dead export's
        QDir().rmdir(m_folder);
    }

private:
    QString m_note;
    QString m_folder;
    std::unique_ptr<ProcessLock> m_lock;
};

// Writes the archive beside the destination and renames it into place only once it is whole,
// so a failure never costs the user the backup that was there before.
bool writeArchiveFile(const QString &staging, const BackupWork::ExportRequest &request,
    const BackupWork::Progress &progress, bool *cancelled, QString *error)
{
    const QString &destination = request.destination;
    const QFileInfo target(destination);
    const QString folder = target.absolutePath();
    const QString partial = QDir(folder).filePath(QLatin1Char('.') + target.fileName() + QLatin1Char('.')
        + uuidText(QUuid::createUuid()).left(8) + QStringLiteral(".partial"));
    // Noted before a byte of it is written: a kill leaves a partial file the next start finds. A
    // Vorn folder that takes no note (read-only) does not stop the export.
    QString unnoted;
    const PendingNote note(request.pendingFolder, QFileInfo(partial).absoluteFilePath(), &unnoted);
    if (!ZipArchive::compressFolder(staging, partial, error, progress, cancelled)) {
        error->replace(partial, destination); // the user knows only the name they chose
        removePartialFiles(partial);
        return false;
    }
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target.absoluteFilePath()).constData())
        != 0) {
        *error = QStringLiteral("Impossible de remplacer « %1 » : %2").arg(destination, ErrorText::system(errno));
        QFile::remove(partial);
        return false;
    }
#else
    // std::rename refuses an existing destination on Windows; this one replaces it there too.
    std::error_code failure;
    std::filesystem::rename(
        QFileInfo(partial).filesystemAbsoluteFilePath(), target.filesystemAbsoluteFilePath(), failure);
    if (failure) {
        *error = QStringLiteral("Impossible de remplacer « %1 » : %2")
                     .arg(destination, QString::fromLocal8Bit(failure.message()));
        QFile::remove(partial);
        return false;
    }
#endif
    SafeFile::syncDirectory(folder);
    return true;
}

} // namespace

BackupWork::ExportResult BackupWork::writeArchive(const ExportRequest &request, const Progress &progress)
{
    ExportResult result;
    if (isVornOwnFile(request)) {
        result.error = QStringLiteral("« %1 » est un fichier de Vorn et ne peut pas recevoir la sauvegarde.")
                           .arg(request.destination);
        return result;
    }
    const WorkFolder staging(WorkFolder::exportPrefix);
    if (staging.path().isEmpty()) {
        result.error = staging.error();
        return result;
    }
    result.ok = stage(staging.path(), request, &result.leftOut, &result.error)
        && writeArchiveFile(staging.path(), request, progress, &result.cancelled, &result.error);
    if (result.cancelled)
        result.error = QStringLiteral("Sauvegarde annulée");
    return result;
}

QString BackupWork::pendingExportsFolder()
{
    const QString support = Paths::applicationSupportDirectory();
    if (support.isEmpty())
        return {};
    return QDir(support).filePath(DataLayout::vornFolder + QLatin1Char('/') + DataLayout::pendingExportsFolder);
}

int BackupWork::removeAbandonedExports(const QString &pendingFolder)
{
    if (pendingFolder.isEmpty() || !QFileInfo(pendingFolder).isDir())
        return 0;
    QDir dir(pendingFolder);
    int removed = 0;
    const QStringList notes = dir.entryList({ QStringLiteral("*") + kNoteSuffix }, QDir::Files | QDir::Hidden);
    for (const QString &name : notes) {
        const QString base = dir.filePath(name.chopped(kNoteSuffix.size()));
        if (QUuid::fromString(Paths::lastPathComponent(base)).isNull())
            continue; // not a note of an export's
        // Held while the partial file goes; a note whose lock a running Vorn holds stays.
        ProcessLock lock(base + kLockSuffix);
        if (!lock.tryLock())
            continue;
        QByteArray bytes;
        QString error;
        if (RegularFile::readWhole(dir.filePath(name), 64 * 1024, &bytes, &error)) {
            const QString partial = QString::fromUtf8(bytes);
            // Only a name of the form an export gives its partial file.
            static const QRegularExpression form(QStringLiteral("^\\..+\\.[0-9A-F]{8}\\.partial$"));
            if (QFileInfo(partial).isAbsolute() && form.match(Paths::lastPathComponent(partial)).hasMatch())
                removed += removePartialFiles(partial);
        }
        dir.remove(name);
    }
    // A lock without its note: the export was killed before its note was written, or after it
    // went. Taking it clears it, unless a running Vorn holds it.
    for (const QString &name : dir.entryList({ QStringLiteral("*") + kLockSuffix }, QDir::Files | QDir::Hidden)) {
        const QString base = dir.filePath(name.chopped(kLockSuffix.size()));
        if (!QUuid::fromString(Paths::lastPathComponent(base)).isNull() && !QFileInfo::exists(base + kNoteSuffix))
            ProcessLock(base + kLockSuffix).tryLock();
    }
    // A note cut short while it was written: no partial file was begun before it.
    SafeFile::removeLeftoversIn(pendingFolder);
    SafeFile::syncDirectory(pendingFolder);
    dir.rmdir(pendingFolder);
    return removed;
}

Prompter::FilePanel BackupWork::destinationPanel()
{
    Prompter::FilePanel panel;
    panel.directory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    panel.proposedName = QStringLiteral("Sauvegarde-Vorn.vornbackup");
    panel.nameFilters = QStringList { QStringLiteral("Sauvegarde Vorn (*.vornbackup)") };
    return panel;
}
