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
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <memory>

#if !defined(Q_OS_UNIX) || defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <filesystem>
#include <system_error>
#endif

namespace
{

// Names compared the way the usual file systems of the platform compare them: a restore there
// must find each entry under a name no other entry takes.
QString nameKey(const QString &name)
{
#if defined(Q_OS_DARWIN)
    return name.normalized(QString::NormalizationForm_D).toCaseFolded();
#elif defined(Q_OS_WIN)
    return name.toCaseFolded();
#else
    return name;
#endif
}

// One copy the archive stores: its entry below "attachments/" and the file it is read from.
struct Copy {
    QString entry;
    QString name; // directly inside the attachments folder
    RegularFile::Identity identity;
};

// Chooses each archived copy's entry and the records the archive holds. Only copies inside the
// attachments folder are archived: a record from a received backup or a hand-edited file can
// name any file of the user's, which must never leave the machine in a backup. Each copy is
// looked at without following a link (a name there may hold a link that a sync engine carried
// in, pointing at a private file of this machine); the commit opens it again only if it is the
// very file looked at.
bool plan(const BackupWork::ExportRequest &request, const RegularFile::Folder &folder, QList<Copy> *copies,
    SavedData *data, QStringList *leftOut, QString *error)
{
    *data = request.data;
    // Whether a copy's folder is the attachments folder, by the folder's path: most copies share one.
    QHash<QString, bool> inside;
    const auto isDirectlyInside = [&](const QString &path) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        if (!info.isAbsolute() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return Paths::isDirectlyInside(path, request.attachmentsFolder);
        const QString parent = info.absolutePath();
        const auto known = inside.constFind(parent);
        if (known != inside.cend())
            return *known;
        const bool is = Paths::isDirectlyInside(path, request.attachmentsFolder);
        inside.insert(parent, is);
        return is;
    };
    // The names of the records left out, which no entry may take: the restore finds each
    // record's entry by the name its path ends with, and a record left out must find none.
    QSet<QString> reserved;
    for (const LinkItem &item : std::as_const(request.data.items)) {
        for (const Attachment &attachment : item.attachments) {
            if (!attachment.filePath.isEmpty() && !isDirectlyInside(attachment.filePath))
                reserved.insert(Paths::lastPathComponent(attachment.filePath));
        }
    }
    QSet<QString> taken; // the entries chosen so far, by nameKey
    const auto isFree = [&](const QString &name) { return !taken.contains(nameKey(name)); };
    const auto entryName = [&](const QString &wanted) {
        if (isFree(wanted) && !reserved.contains(wanted))
            return wanted;
        QString stem;
        QString extension;
        Paths::splitExtension(wanted, &stem, &extension);
        const auto numbered
            = [&](quint64 n) { return stem + QLatin1Char('-') + QString::number(n) + QLatin1Char('.') + extension; };
        // The first free name, then the first one no record left out takes either.
        quint64 n = 1;
        if (!isFree(wanted)) {
            while (!isFree(numbered(n)))
                ++n;
            if (!reserved.contains(numbered(n)))
                return numbered(n);
        }
        for (n = 1;; ++n) {
            if (!reserved.contains(numbered(n)) && isFree(numbered(n)))
                return numbered(n);
        }
    };
    for (qsizetype i = 0; i < request.data.items.size(); ++i) {
        const LinkItem &item = request.data.items.at(i);
        for (qsizetype j = 0; j < item.attachments.size(); ++j) {
            const Attachment &attachment = item.attachments.at(j);
            const QString &source = attachment.filePath;
            if (source.isEmpty())
                continue;
            const QString shown
                = attachment.fileName.isEmpty() ? Paths::lastPathComponent(source) : attachment.fileName;
            const bool directlyInside = isDirectlyInside(source);
            if (!directlyInside && !QFileInfo::exists(source) && !QFileInfo(source).isSymLink())
                continue;
            if (!directlyInside) {
                leftOut->append(shown);
                continue;
            }
            const QString sourceName = Paths::lastPathComponent(source);
            Copy copy;
            copy.name = sourceName;
            switch (folder.look(sourceName, &copy.identity, error)) {
            case RegularFile::Folder::Look::regular:
                break;
            case RegularFile::Folder::Look::missing:
                error->clear(); // deleted by hand: the record stays, without its copy
                continue;
            case RegularFile::Folder::Look::notRegular:
                // A link, a FIFO or a device in the attachments folder: not the user's copy.
                error->clear();
                leftOut->append(shown);
                continue;
            case RegularFile::Folder::Look::failed:
                *error = QStringLiteral("Impossible de lire « %1 » : %2").arg(source, *error);
                return false;
            }
            copy.entry = entryName(sourceName);
            taken.insert(nameKey(copy.entry));
            // The archived record names its own entry: two copies that share a file name get
            // two entries, and each record must find its own again.
            if (copy.entry != sourceName)
                data->items[i].attachments[j].filePath
                    = QFileInfo(source).absolutePath() + QLatin1Char('/') + copy.entry;
            copies->append(std::move(copy));
        }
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

// Writes the archive beside the destination, each entry straight from its source, and renames
// it into place only once it is whole, so a failure never costs the user the backup that was
// there before. The entries, in this order: the top folder's "attachments/", the copies in the
// order of the records, then the data file.
bool writeArchiveFile(const BackupWork::ExportRequest &request, const RegularFile::Folder &folder,
    const QList<Copy> &copies, const SavedData &data, const BackupWork::Progress &progress, bool *cancelled,
    QString *error)
{
    const QString &destination = request.destination;
    const QFileInfo target(destination);
    const QString targetFolder = target.absolutePath();
    const QString partial = QDir(targetFolder)
                                .filePath(QLatin1Char('.') + target.fileName() + QLatin1Char('.')
                                    + uuidText(QUuid::createUuid()).left(8) + QStringLiteral(".partial"));
    // Noted before a byte of it is written: a kill leaves a partial file the next start finds. A
    // Vorn folder that takes no note (read-only) does not stop the export.
    QString unnoted;
    const PendingNote note(request.pendingFolder, QFileInfo(partial).absoluteFilePath(), &unnoted);
    const QString top = WorkFolder::exportPrefix + uuidText(QUuid::createUuid()) + QLatin1Char('/');
    const QString attachments = top + QStringLiteral("attachments/");
    const auto written = [&] {
        ZipArchive archive;
        if (!archive.create(partial, error) || !archive.addDirectory(attachments, error))
            return false;
        for (const Copy &copy : copies) {
            if (!archive.addLooked(attachments + copy.entry, folder, copy.name, copy.identity, error))
                return false;
        }
        return archive.addBytes(top + DataLayout::dataFile, DataFileCodec::encode(data), error)
            && archive.commit(error, progress, cancelled);
    };
    if (!written()) {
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
    SafeFile::syncDirectory(targetFolder);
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
    const RegularFile::Folder folder(request.attachmentsFolder);
    QList<Copy> copies;
    SavedData data;
    result.ok = plan(request, folder, &copies, &data, &result.leftOut, &result.error)
        && writeArchiveFile(request, folder, copies, data, progress, &result.cancelled, &result.error);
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
