#include "sync/DataFolderMove.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/SafeFile.h"
#include "records/DataFolder.h"
#include "records/LinkStore.h"
#include "sync/SyncService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

#include <optional>

namespace
{

const QString kVorn = DataLayout::vornFolder;
const QString kAttachments = DataLayout::attachmentsFolder;
const QString kDataFile = DataLayout::dataFile;
// The running Vorn's lock stays where it is: it guards the program, not the data. So do the notes
// of running exports (BackupWork::pendingExportsFolder), which belong to this machine.
const QString kLockFile = DataLayout::lockFile;

// Only a regular file is read, never through a link: a link planted in the folder counts as no
// copy at all.
QByteArray fileHash(const QString &path, bool *ok)
{
    RegularFile file;
    QString error;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    *ok = file.openRegular(path, RegularFile::kNoLimit, &error) && hash.addData(&file);
    return hash.result();
}

bool sameContent(const QString &a, const QString &b)
{
    const QFileInfo infoA(a);
    const QFileInfo infoB(b);
    if (infoA.isSymLink() || infoB.isSymLink() || infoA.size() != infoB.size())
        return false;
    bool okA = false, okB = false;
    const QByteArray hashA = fileHash(a, &okA);
    const QByteArray hashB = fileHash(b, &okB);
    return okA && okB && hashA == hashB;
}

// The regular files below a folder, as paths relative to it; leftovers of interrupted writes and
// the lock are left out.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QFileInfo(path).fileName();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (name == kLockFile || name.contains(QStringLiteral(".vorn-tmp-"))
            || relative.startsWith(DataLayout::pendingExportsFolder + QLatin1Char('/'))
            || relative == DataLayout::pendingMoveFile)
            continue;
        files.append(relative);
    }
    files.sort();
    return files;
}

bool inside(const QString &path, const QString &folder)
{
    const QString p = QDir::cleanPath(path) + QLatin1Char('/');
    const QString f = QDir::cleanPath(folder) + QLatin1Char('/');
    return p.startsWith(f);
}

struct Copied {
    QString source;
    QString target;
};

// The journal of the move under way: "from", "to", then one "copy" line per copy, written and
// on disk before the copy is made, so that a kill never leaves a copy it does not name.
class Journal final
{
    Q_DISABLE_COPY_MOVE(Journal)

public:
    Journal(const QString &from, const QString &to)
        : m_file(DataFolderMove::journalPath())
    {
        Paths::makePrivatePath(QFileInfo(m_file.fileName()).absolutePath());
        m_ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
        write(QStringLiteral("from\t%1\nto\t%2\n").arg(from, to));
        SafeFile::syncDirectory(QFileInfo(m_file.fileName()).absolutePath());
    }
    ~Journal()
    {
        m_file.close();
        QFile::remove(m_file.fileName());
        SafeFile::syncDirectory(QFileInfo(m_file.fileName()).absolutePath());
    }
    bool ok() const { return m_ok; }
    bool noteCopy(const QString &source, const QString &target, bool dataFile)
    {
        return write(QStringLiteral("%1\t%2\t%3\n").arg(dataFile ? u"data" : u"copy", source, target));
    }

private:
    bool write(const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        m_ok = m_ok && m_file.write(bytes) == bytes.size() && m_file.flush();
#if defined(Q_OS_UNIX)
        m_ok = m_ok && ::fsync(m_file.handle()) == 0;
#endif
        return m_ok;
    }

    QFile m_file;
    bool m_ok = false;
};

// A file of the move's own at `path`, to be removed: a regular one, never through a link.
void removeOwnFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    SafeFile::removeLeftovers(path);
}

// The folders a move makes at a root, removed when nothing else is in them.
void removeEmptyFolders(const QString &root)
{
    QDir().rmdir(QDir(root).filePath(kVorn + QLatin1Char('/') + DataLayout::autoBackupsFolder));
    QDir().rmdir(QDir(root).filePath(kAttachments));
    QDir().rmdir(QDir(root).filePath(kVorn));
}

} // namespace

QString DataFolderMove::journalPath()
{
    return QDir(Paths::applicationSupportDirectory()).filePath(kVorn + QLatin1Char('/') + DataLayout::pendingMoveFile);
}

bool DataFolderMove::finishInterrupted(const QString &currentRoot)
{
    QFile file(journalPath());
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(qint64(64) << 20).split('\n');
    file.close();
    QString from;
    QString to;
    QList<QStringList> copies;
    for (const QByteArray &line : lines) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (fields.size() == 2 && fields.first() == u"from")
            from = fields.at(1);
        else if (fields.size() == 2 && fields.first() == u"to")
            to = fields.at(1);
        else if (fields.size() == 3 && (fields.first() == u"copy" || fields.first() == u"data"))
            copies.append(fields);
    }
    const QString current = QDir::cleanPath(QFileInfo(currentRoot).absoluteFilePath());
    if (!to.isEmpty() && current == QDir::cleanPath(to)) {
        // The choice was kept: the move was done but for removing the originals. Only one whose
        // copy is there goes; the data file's copy holds the state saved since, whatever it is.
        for (const QStringList &copy : std::as_const(copies)) {
            const QFileInfo target(copy.at(2));
            if (target.isFile() && !target.isSymLink()
                && (copy.first() == u"data" || sameContent(copy.at(1), copy.at(2))))
                removeOwnFile(copy.at(1));
        }
        if (!from.isEmpty()) {
            for (const QString &folder : { QDir(from).filePath(kAttachments),
                     QDir(from).filePath(kVorn + QLatin1Char('/') + DataLayout::autoBackupsFolder) })
                QDir().rmdir(folder);
        }
        Console::log(QStringLiteral("📁 Déplacement des données achevé vers :"), to);
    } else {
        // The old place is still the one in use: the copies made at the new one go. Each was
        // made where nothing was, so whatever stands there under its name is the move's.
        for (const QStringList &copy : std::as_const(copies)) {
            const QFileInfo target(copy.at(2));
            if (target.isSymLink() || !target.isFile()) {
                SafeFile::removeLeftovers(copy.at(2));
                continue;
            }
            if (copy.first() == u"data" || sameContent(copy.at(1), copy.at(2)))
                removeOwnFile(copy.at(2));
            else
                SafeFile::removeLeftovers(copy.at(2));
        }
        if (!to.isEmpty())
            removeEmptyFolders(to);
        Console::log(QStringLiteral("📁 Déplacement des données interrompu, annulé :"), to);
    }
    QFile::remove(journalPath());
    SafeFile::syncDirectory(QFileInfo(journalPath()).absolutePath());
    return true;
}

DataFolderMove::Outcome DataFolderMove::move(
    LinkStore &store, SyncService &sync, const QString &newRootGiven, const std::function<bool()> &record)
{
    Outcome outcome;
    const QString oldRoot = QDir::cleanPath(QFileInfo(store.folder().root()).absoluteFilePath());
    const QString newRoot = QDir::cleanPath(QFileInfo(newRootGiven).absoluteFilePath());
    const auto fail = [&outcome](const QString &error) {
        outcome.ok = false;
        outcome.error = error;
        Console::log(QStringLiteral("❌ Déplacement des données :"), error);
        return outcome;
    };
    // Until the fiches are in, the files are still being read where they are.
    if (store.isLoading())
        return fail(LinkStore::loadingRefusal());
    if (newRoot.isEmpty())
        return fail(QStringLiteral("Aucun dossier choisi."));
    const QString canonicalOld = QFileInfo(oldRoot).canonicalFilePath();
    const QString oldVorn = QDir(oldRoot).filePath(kVorn);
    const QString oldAttachments = QDir(oldRoot).filePath(kAttachments);
    const QString insideError = QStringLiteral("Le dossier choisi se trouve dans les données de Vorn.");
    // Before anything is made there: a folder made inside the attachments would be taken for a copy.
    if (inside(newRoot, oldVorn) || inside(newRoot, oldAttachments))
        return fail(insideError);
    QString error;
    if (!Paths::makePath(newRoot, &error))
        return fail(QStringLiteral("Impossible de créer le dossier %1 : %2").arg(newRoot, error));
    const QString canonicalNew = QFileInfo(newRoot).canonicalFilePath();
    if (canonicalNew == canonicalOld) {
        outcome.ok = record();
        if (!outcome.ok)
            outcome.error = QStringLiteral("Le choix n’a pas pu être retenu.");
        return outcome;
    }
    for (const QString &own : { oldVorn, oldAttachments }) {
        const QString canonicalOwn = QFileInfo(own).canonicalFilePath();
        if (inside(canonicalNew, canonicalOwn.isEmpty() ? own : canonicalOwn))
            return fail(insideError);
    }
    if (store.holdsUnreadableDataFile())
        return fail(QStringLiteral("Le fichier de données actuel est illisible ; il reste à sa place."));
    // What the folder holds must be the store's state, copied as it is: a version another machine
    // put there is taken in, and every change written, first.
    sync.checkNow();
    sync.finishPending();
    if (!store.flush())
        return fail(
            QStringLiteral("Des modifications ne sont pas encore enregistrées ; réessayez une fois enregistrées."));

    const QString newVorn = QDir(newRoot).filePath(kVorn);
    const QString newAttachments = QDir(newRoot).filePath(kAttachments);
    const QString newDataFile = QDir(newVorn).filePath(kDataFile);
    std::optional<SavedData> joined;
    if (QFileInfo::exists(newDataFile)) {
        DataFolder::Loaded there = DataFolder::readFile(newDataFile);
        if (there.outcome != DataFolder::Loaded::Outcome::read)
            return fail(
                QStringLiteral("Le dossier choisi contient un fichier de données illisible : %1").arg(there.error));
        joined = std::move(there.data);
        outcome.joined = true;
    }

    // 1 and 2: copy and verify, never over a file there.
    Journal journal(oldRoot, newRoot);
    if (!journal.ok())
        return fail(QStringLiteral("Impossible de noter le déplacement dans %1.").arg(journalPath()));
    QList<Copied> copied;
    QHash<QString, QString> renamed; // attachment copies whose name was taken there
    const auto undo = [&copied] {
        for (const Copied &copy : std::as_const(copied))
            QFile::remove(copy.target);
    };
    const auto copyTree = [&](const QString &from, const QString &to, bool attachments) -> bool {
        if (!QFileInfo(from).isDir())
            return true;
        for (const QString &relative : filesBelow(from)) {
            const QString source = QDir(from).filePath(relative);
            QString target = QDir(to).filePath(relative);
            if (!attachments && relative == kDataFile && joined) {
                // The data there stays and this state is merged into it; the old file goes with
                // the snapshots, for whoever wants to see what this machine held.
                const QString folder = QDir(newVorn).filePath(DataLayout::autoBackupsFolder);
                target = QDir(folder).filePath(Paths::firstFreeName(folder,
                    QStringLiteral("%1.avant-fusion-%2.json")
                        .arg(DataLayout::dataFileStem,
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))));
                outcome.keptDataFile = target;
            } else if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
                if (sameContent(source, target)) {
                    copied.append({ source, QString() });
                    continue;
                }
                if (!attachments)
                    continue; // another machine's history or snapshot: theirs stays, ours goes on
                const QString folder = QFileInfo(target).absolutePath();
                target = QDir(folder).filePath(Paths::firstFreeName(folder, QFileInfo(target).fileName()));
                renamed.insert(QFileInfo(source).absoluteFilePath(), target);
            }
            if (!journal.noteCopy(source, target, !attachments && relative == kDataFile)) {
                error = QStringLiteral("Impossible de noter le déplacement dans %1.").arg(journalPath());
                return false;
            }
            if (!Paths::makePrivatePath(QFileInfo(target).absolutePath(), &error)) {
                error = QStringLiteral("Impossible de créer le dossier %1 : %2")
                            .arg(QFileInfo(target).absolutePath(), error);
                return false;
            }
            const SafeFile::Result result = SafeFile::copy(source, target, {}, SafeFile::SourceLinks::refuse);
            if (!result) {
                error = result.error;
                return false;
            }
            copied.append({ source, target });
            if (!sameContent(source, target)) {
                error = QStringLiteral("La copie de %1 diffère de l’original.").arg(source);
                return false;
            }
        }
        return true;
    };
    if (!copyTree(oldVorn, newVorn, false) || !copyTree(oldAttachments, newAttachments, true)) {
        undo();
        return fail(error);
    }

    // 3: switch, and save there. Attachments recorded in the old folder move with it.
    store.switchFolder(newRoot);
    QHash<QString, QString> paths = renamed;
    for (const LinkItem &item : store.items()) {
        for (const Attachment &attachment : item.attachments) {
            const QString recorded = QFileInfo(attachment.filePath).absoluteFilePath();
            if (paths.contains(recorded) || !Paths::isDirectlyInside(recorded, oldAttachments))
                continue;
            paths.insert(recorded, QDir(newAttachments).filePath(Paths::lastPathComponent(recorded)));
        }
    }
    if (joined)
        sync.takeMerged(std::move(*joined), false);
    store.relocateAttachments(paths);
    const bool saved = store.flush();
    const bool recorded = saved && record();
    if (!recorded) {
        const QString why
            = store.saveError().isEmpty() ? QStringLiteral("le choix n’a pas pu être retenu") : store.saveError();
        store.switchFolder(oldRoot);
        // The old file still holds the state: the paths go back with the folder.
        QHash<QString, QString> back;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            back.insert(it.value(), it.key());
        store.relocateAttachments(back);
        store.flush();
        undo();
        return fail(QStringLiteral("Impossible d’enregistrer les données dans %1 : %2").arg(newRoot, why));
    }

    // 4: the originals go; the new place alone is live.
    for (const Copied &copy : std::as_const(copied)) {
        if (!QFile::remove(copy.source) && QFileInfo::exists(copy.source))
            outcome.leftBehind.append(copy.source);
    }
    for (const QString &folder : { oldAttachments, QDir(oldVorn).filePath(DataLayout::autoBackupsFolder) })
        QDir().rmdir(folder);
    if (!outcome.leftBehind.isEmpty())
        Console::log(QStringLiteral("⚠️ Fichiers restés à l’ancien emplacement :"),
            outcome.leftBehind.join(QStringLiteral(", ")));
    Console::log(QStringLiteral("📁 Données déplacées vers :"), newRoot);
    outcome.ok = true;
    return outcome;
}
