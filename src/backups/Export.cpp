// Manual backups: the archive export.
#include "backups/BackupWork.h"
#include "backups/WorkFolder.h"
#include "backups/ZipArchive.h"
#include "platform/Console.h"
#include "platform/ErrorText.h"
#include "platform/Paths.h"
#include "platform/Prompter.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/DataFolder.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <fcntl.h>
#include <unistd.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace
{

// Puts the file into the staging folder. A hard link costs nothing and the staged file is only
// read; a copy is made where linking is impossible (another file system, or a system where
// Vorn does not link).
bool stageFile(const QString &source, const QString &destination, QString *error)
{
    if (!QFileInfo(source).isFile()) {
        *error = QStringLiteral("Impossible de copier « %1 » : ce n’est pas un fichier ordinaire.").arg(source);
        return false;
    }
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    if (::linkat(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD, QFile::encodeName(destination).constData(),
            AT_SYMLINK_FOLLOW)
        == 0)
        return true;
#endif
    QFile file(source);
    if (!file.copy(destination)) {
        *error = QStringLiteral("Impossible de copier « %1 » : %2").arg(source, ErrorText::of(file));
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
    for (LinkItem &item : data.items) {
        for (Attachment &attachment : item.attachments) {
            const QString source = attachment.filePath;
            if (source.isEmpty() || !QFileInfo::exists(source))
                continue;
            if (!Paths::isDirectlyInside(source, request.attachmentsFolder)) {
                leftOut->append(attachment.fileName.isEmpty() ? Paths::lastPathComponent(source) : attachment.fileName);
                continue;
            }
            const QString name = Paths::firstFreeName(attachments, Paths::lastPathComponent(source));
            if (!stageFile(source, QDir(attachments).filePath(name), error))
                return false;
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

// Unfinished archives that an export killed midway left beside this destination.
void removeAbandonedPartials(const QString &folder, const QString &name)
{
    // libzip writes through a temporary "<archive>.XXXXXX" of its own.
    const QRegularExpression pattern(
        QStringLiteral("^\\.%1\\.[0-9A-F]{8}\\.partial(\\.[A-Za-z0-9]{6})?$").arg(QRegularExpression::escape(name)));
    QDir dir(folder);
    const QStringList candidates = dir.entryList(
        { QLatin1Char('.') + name + QStringLiteral(".*.partial*") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &candidate : candidates) {
        if (pattern.match(candidate).hasMatch())
            dir.remove(candidate);
    }
}

// Writes the archive beside the destination and renames it into place only once it is whole,
// so a failure never costs the user the backup that was there before.
bool writeArchiveFile(const QString &staging, const QString &destination, const BackupWork::Progress &progress,
    bool *cancelled, QString *error)
{
    const QFileInfo target(destination);
    const QString folder = target.absolutePath();
    removeAbandonedPartials(folder, target.fileName());
    const QString partial = QDir(folder).filePath(QLatin1Char('.') + target.fileName() + QLatin1Char('.')
        + uuidText(QUuid::createUuid()).left(8) + QStringLiteral(".partial"));
    if (!ZipArchive::compressFolder(staging, partial, error, progress, cancelled)) {
        error->replace(partial, destination); // the user knows only the name they chose
        QFile::remove(partial);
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
        && writeArchiveFile(staging.path(), request.destination, progress, &result.cancelled, &result.error);
    if (result.cancelled)
        result.error = QStringLiteral("Sauvegarde annulée");
    return result;
}

Prompter::FilePanel BackupWork::destinationPanel()
{
    Prompter::FilePanel panel;
    panel.directory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    panel.proposedName = QStringLiteral("Sauvegarde-Vorn.vornbackup");
    panel.nameFilters = QStringList { QStringLiteral("Sauvegarde Vorn (*.vornbackup)") };
    return panel;
}
