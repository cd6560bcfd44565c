#include "sync/SyncService.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Settings.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

SyncService::Version SyncService::readVersion(const QString &path)
{
    DataFolder::Loaded loaded = DataFolder::readFile(path);
    if (loaded.outcome == DataFolder::Loaded::Outcome::read)
        return { path, std::move(loaded.data), {}, loaded.stamp.value_or(DataFolder::FileStamp {}) };
    return { path, std::nullopt, loaded.error, loaded.stamp.value_or(DataFolder::FileStamp {}) };
}

SyncService::SyncService(LinkStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    connect(&m_watcher, &DataFileWatcher::changed, this, &SyncService::checkNow);
    connect(&m_store, &LinkStore::folderSwitched, this, &SyncService::watchFolder);
    // What changed while the store was loading (a sync engine writing meanwhile, say) is
    // looked at once the fiches are in.
    connect(&m_store, &LinkStore::loadingChanged, this, [this] {
        if (!m_store.isLoading()) {
            takeConflictCopiesNow();
            m_watcher.schedule();
        }
    });
    connect(&m_store, &LinkStore::saveFinished, this, [this] {
        // The first save makes the data folder: it is watched from then on.
        m_watcher.rewatch();
        if (m_checkAgain && !m_store.isSaving()) {
            m_checkAgain = false;
            checkNow();
        }
        keepMergedCopiesAside();
    });
    // A restore here replaces every fiche: its save, and every later one, says so to the
    // other machines.
    connect(&m_store, &LinkStore::replacingAll, this, [this] {
        m_restore = RestoreMark { QUuid::createUuid(), Timestamp::fromTimePoint(Clock::system().now()) };
    });
    m_store.setGuard(this);
    watchFolder();
    if (!m_store.isLoading())
        takeConflictCopiesNow();
    if (m_store.folder().holdsUnreadableFile())
        m_watcher.schedule();
}

SyncService::~SyncService()
{
    m_store.setGuard(nullptr);
    m_check.reset();
}

void SyncService::setDelay(int milliseconds)
{
    m_watcher.setDelay(milliseconds);
}

void SyncService::watchFolder()
{
    const DataFolder &folder = m_store.folder();
    m_watcher.watch(folder.dataFilePath(), folder.vornFolder(), folder.attachmentsFolder());
    m_attempts.clear();
}

void SyncService::takeConflictCopiesNow()
{
    const QDir folder(m_store.folder().vornFolder());
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
    if (std::none_of(names.cbegin(), names.cend(), [](const QString &name) { return isConflictCopyName(name); }))
        return;
    checkNow();
    if (m_check.isValid())
        finishCheck();
}

bool SyncService::isConflictCopyName(const QString &name)
{
    const QString stem = DataLayout::dataFileStem;
    return name.startsWith(stem) && name.endsWith(QStringLiteral(".json"))
        && name.contains(QStringLiteral("conflict"), Qt::CaseInsensitive) && name != QString(DataLayout::dataFile);
}

// --- checks ------------------------------------------------------------------------------

SyncService::Found SyncService::look(const Look &look)
{
    Found found;
    // A file that did not decode at start may have been in transit: it is read again.
    if ((look.unreadable || DataFolder::changedSince(look.dataFile, look.known)) && QFileInfo::exists(look.dataFile))
        found.dataFile = readVersion(look.dataFile);
    // A few copies per check, oldest names first: the rest wait for the next checks, so that
    // thousands of them never hold the window, and the ones merged already are not read again.
    // Only the copies' names are sorted (by code point, the same on every machine): a folder of
    // thousands costs no locale-aware sort at each check.
    const QDir folder(look.dataFolder);
    QStringList names;
    for (QDirIterator it(look.dataFolder, QDir::Files | QDir::Hidden); it.hasNext();) {
        it.next();
        if (isConflictCopyName(it.fileName()))
            names.append(it.fileName());
    }
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names)) {
        const QString path = folder.filePath(name);
        if (look.merged.contains(path))
            continue;
        ++found.conflictCopiesPresent;
        if (found.conflictCopies.size() < kCopiesPerCheck)
            found.conflictCopies.append(readVersion(path));
    }
    return found;
}

void SyncService::checkNow()
{
    // Until the store holds what the data file held, there is nothing to merge with: the end
    // of the loading checks again. A save with the writer is waited for: what it wrote is known
    // only once it is back.
    if (m_store.isLoading())
        return;
    if (m_check.isValid() || m_store.isSaving()) {
        m_checkAgain = true;
        return;
    }
    m_watcher.rewatch();
    const DataFolder &folder = m_store.folder();
    const Look what { folder.dataFilePath(), folder.vornFolder(), folder.knownStamp(), folder.holdsUnreadableFile(),
        QSet<QString>(m_mergedCopies.cbegin(), m_mergedCopies.cend()) };
    const quint64 token = ++m_checkToken;
    m_check = WorkerPool::start([this, token, what] {
        Found found = look(what);
        QMetaObject::invokeMethod(
            this,
            [this, token] {
                if (m_check.isValid() && token == m_checkToken)
                    finishCheck();
            },
            Qt::QueuedConnection);
        return found;
    });
}

void SyncService::finishPending()
{
    for (int round = 0; round < 8 && (m_check.isValid() || m_checkAgain || m_store.isSaving()); ++round) {
        if (m_check.isValid())
            finishCheck();
        m_store.flush();
        if (m_checkAgain && !m_check.isValid()) {
            m_checkAgain = false;
            checkNow();
        }
    }
}

void SyncService::finishCheck()
{
    Found found = m_check.take();
    m_watcher.rewatch();
    const bool fileTaken = takeDataFile(std::move(found.dataFile));
    m_waitingForFile = !fileTaken;
    if (fileTaken) {
        setConflictCopiesWaiting(found.conflictCopiesPresent - found.conflictCopies.size());
        // The ones left for later: a check of their own, after the delay.
        if (found.conflictCopiesPresent > found.conflictCopies.size())
            m_watcher.scheduleAgain();
        for (Version &copy : found.conflictCopies) {
            if (!copy.data) {
                if (attemptLeft(copy.path)) {
                    scheduleRetry();
                    continue;
                }
                keepAside(copy.path, QStringLiteral("⚠️ Copie de conflit illisible conservée sous :"));
                pruneSetAside();
                m_attempts.remove(copy.path);
                continue;
            }
            m_attempts.remove(copy.path);
            takeMerged(std::move(*copy.data), false);
            // Only once the merged state is in the data file: a failed save keeps the copy here,
            // to be merged again.
            if (!m_mergedCopies.contains(copy.path))
                m_mergedCopies.append(copy.path);
        }
        if (m_store.adoptLocalCopies() > 0)
            Console::log(QStringLiteral("📎 Pièces jointes retrouvées dans le dossier local"));
    } else {
        scheduleRetry();
    }
    m_store.resumeSaving();
    keepMergedCopiesAside();
    if (m_checkAgain && !m_store.isSaving()) {
        m_checkAgain = false;
        checkNow();
    }
}

bool SyncService::takeDataFile(std::optional<Version> version)
{
    const QString path = m_store.folder().dataFilePath();
    const bool unreadable = m_store.folder().holdsUnreadableFile();
    // Unchanged, or gone (deleted elsewhere, or in the middle of an engine's replace): the next
    // save writes the state again, nothing is taken as deleted.
    if (!version) {
        m_attempts.remove(path);
        m_unreadableSeen.remove(path);
        // The next save writes where nothing is now; a folder that held a data file is never
        // left without one, or every machine would start from an empty collection.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink() && !unreadable) {
            const bool hadFile = m_store.folder().knownStamp().exists;
            m_store.noteDataFileRead(DataFolder::FileStamp::of(path));
            if (hadFile) {
                Console::log(QStringLiteral("⚠️ Fichier de données disparu, réécrit :"), path);
                m_store.takeIn(std::nullopt, true, 0);
                setNotice(QStringLiteral("Le fichier de données avait disparu du dossier : Vorn l’a réécrit avec "
                                         "les fiches de cet appareil."));
            }
        }
        return true;
    }
    if (!version->data) {
        // The file that could not be read at start, which the user chose to go on without (a
        // restore, an empty collection): the store keeps it aside at its first save.
        if (unreadable && m_store.dataFileReadError().isEmpty())
            return true;
        // A file that does not decode may be in transit: it is read again, and the saves wait
        // meanwhile, so that an empty state never replaces it on every machine. One that an
        // engine is still writing in place changes from one try to the next: the tries count
        // from its last change, however long the writing takes.
        const auto seen = m_unreadableSeen.constFind(path);
        if (seen == m_unreadableSeen.cend() || !seen->sameEntry(version->stamp)) {
            m_attempts.remove(path);
            m_unreadableSeen.insert(path, version->stamp);
        }
        if (attemptLeft(path)) {
            Console::log(QStringLiteral("⚠️ Fichier de données illisible pour l’instant :"), version->error);
            return false;
        }
        // Still unreadable since the start: the store's own handling (the file is moved aside
        // at the first save) takes over; the count stays spent.
        if (unreadable)
            return true;
        // Not a file in transit: what it holds is kept as a copy, and the store's state is
        // written in its place at once, so that a readable data file stands in the folder. The
        // engine's file stays where it is until then: one that goes on changing is read again.
        m_attempts.remove(path);
        m_unreadableSeen.remove(path);
        const QString kept
            = keepCopy(path, QStringLiteral("⚠️ Fichier de données illisible, copie conservée sous :"));
        m_store.noteDataFileRead(version->stamp);
        m_store.takeIn(std::nullopt, true, 0);
        setNotice(kept.isEmpty()
                ? QStringLiteral("Le fichier de données reçu est resté illisible (%1) : Vorn l’a remplacé par les "
                                 "fiches de cet appareil.")
                      .arg(version->error)
                : QStringLiteral("Le fichier de données reçu est resté illisible (%1) : Vorn l’a remplacé par les "
                                 "fiches de cet appareil. Une copie du fichier illisible est conservée dans "
                                 "AutoBackups : « %2 ».")
                      .arg(version->error, QFileInfo(kept).fileName()));
        return true;
    }
    m_attempts.remove(path);
    m_unreadableSeen.remove(path);
    m_store.noteDataFileRead(version->stamp);
    if (unreadable) {
        // The file the store could not read at start: its state is the one to go on from.
        m_store.dismissDataFileReadError();
    }
    takeMerged(std::move(*version->data), true);
    return true;
}

void SyncService::scheduleRetry()
{
    m_watcher.scheduleAgain();
    emit retryScheduled();
}

bool SyncService::attemptLeft(const QString &path)
{
    return ++m_attempts[path] < kMaxAttempts;
}

namespace
{

bool sameBytes(const QString &a, const QString &b)
{
    QByteArray first;
    QByteArray second;
    QString error;
    return QFileInfo(a).size() == QFileInfo(b).size() && SafeFile::read(a, &first, &error)
        && SafeFile::read(b, &second, &error) && first == second;
}

} // namespace

void SyncService::keepAside(const QString &path, const QString &reason, bool syncFolder)
{
    const QString folder = m_store.folder().autoBackupsFolder();
    Paths::makePrivatePath(folder);
    const QString name = QFileInfo(path).fileName();
    // Another machine set the same copy aside first: the sync engine took it away from here,
    // or brings the one set aside there while this one is still here.
    const auto goneOrKept = [&] {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        const QString there = QDir(folder).filePath(name);
        if (QFileInfo(there).isFile() && sameBytes(path, there)) {
            QFile::remove(path);
            return true;
        }
        return false;
    };
    if (goneOrKept()) {
        Console::log(QStringLiteral("🔄 Copie de conflit déjà mise de côté :"), name);
        return;
    }
    const QString target = QDir(folder).filePath(Paths::firstFreeName(folder, name));
    if (!QFile::rename(path, target)) {
        const SafeFile::Result copied = SafeFile::copy(path, target, {}, SafeFile::SourceLinks::refuse);
        if (!copied) {
            // Gone meanwhile, the same way.
            if (goneOrKept()) {
                QFile::remove(target);
                Console::log(QStringLiteral("🔄 Copie de conflit déjà mise de côté :"), name);
                return;
            }
            Console::log(
                QStringLiteral("❌ Impossible de mettre de côté :"), path + QStringLiteral(" : ") + copied.error);
            return;
        }
        QFile::remove(path);
    }
    if (syncFolder)
        SafeFile::syncDirectory(folder);
    Console::log(reason, target);
}

void SyncService::pruneSetAside()
{
    // What was set aside is in the data file already: a bounded number of the newest stay, as
    // snapshots do, for whoever wants to look at them. Only regular files of the names this
    // service gives: snapshots and whatever the user put there are left alone.
    const QDir folder(m_store.folder().autoBackupsFolder());
    QFileInfoList setAside;
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        if (isSetAsideName(info.fileName()))
            setAside.append(info);
    }
    if (setAside.size() <= kSetAsideKept)
        return;
    std::stable_sort(setAside.begin(), setAside.end(),
        [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    for (qsizetype i = kSetAsideKept; i < setAside.size(); ++i)
        QFile::remove(setAside[i].absoluteFilePath());
    Console::log(QStringLiteral("🧹 Copies mises de côté supprimées (les plus anciennes) :"),
        QString::number(setAside.size() - kSetAsideKept));
}

bool SyncService::isSetAsideName(const QString &name)
{
    if (isConflictCopyName(name))
        return true;
    // The copies keepCopy makes, and the suffixes firstFreeName adds to either.
    const QString stem = DataLayout::dataFileStem;
    return name.startsWith(stem + QStringLiteral(".illisible-")) && name.endsWith(QStringLiteral(".json"));
}

void SyncService::setConflictCopiesWaiting(qsizetype count)
{
    const bool many = count > kManyConflictCopies;
    const bool wasMany = m_conflictCopiesWaiting > kManyConflictCopies;
    m_conflictCopiesWaiting = count;
    if (many || wasMany)
        emit noticeChanged();
}

QString SyncService::conflictCopiesText() const
{
    if (m_conflictCopiesWaiting <= kManyConflictCopies)
        return {};
    return QStringLiteral("Le dossier de données contient %1 copies de conflit laissées par la synchronisation : Vorn "
                          "les fusionne peu à peu, %2 à chaque vérification, puis les range dans AutoBackups.")
        .arg(m_conflictCopiesWaiting)
        .arg(kCopiesPerCheck);
}

QString SyncService::keepCopy(const QString &path, const QString &reason)
{
    const QString folder = m_store.folder().autoBackupsFolder();
    QString error;
    if (!Paths::makePrivatePath(folder, &error)) {
        Console::log(QStringLiteral("❌ Impossible de conserver une copie :"), path + QStringLiteral(" : ") + error);
        return {};
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString name = QStringLiteral("%1.illisible-%2.json").arg(DataLayout::dataFileStem, stamp);
    const QString target = QDir(folder).filePath(Paths::firstFreeName(folder, name));
    const SafeFile::Result copied = SafeFile::copy(path, target);
    if (!copied) {
        Console::log(
            QStringLiteral("❌ Impossible de conserver une copie :"), path + QStringLiteral(" : ") + copied.error);
        return {};
    }
    SafeFile::syncDirectory(folder);
    Console::log(reason, target);
    pruneSetAside();
    return target;
}

void SyncService::setNotice(const QString &text)
{
    m_notice = text;
    emit noticeChanged();
}

void SyncService::dismissNotice()
{
    if (m_notice.isEmpty())
        return;
    m_notice.clear();
    emit noticeChanged();
}

void SyncService::keepMergedCopiesAside()
{
    if (m_mergedCopies.isEmpty() || m_store.hasUnsavedChanges() || m_store.isSaving())
        return;
    // The folder is flushed once for all of them.
    for (const QString &path : std::exchange(m_mergedCopies, {}))
        keepAside(path, QStringLiteral("🔄 Copie de conflit fusionnée, conservée sous :"), false);
    SafeFile::syncDirectory(m_store.folder().autoBackupsFolder());
    pruneSetAside();
}

// --- what the window tells -----------------------------------------------------------------

void SyncService::noteReceived(const SavedData &ours, const SavedData &merged)
{
    const QList<LinkItem> deleted = ReceivedChanges::deletedBetween(ours, merged);
    if (ReceivedChanges::unusualLoss(deleted.size(), ours.items.size())) {
        Console::log(QStringLiteral("⚠️ Version reçue qui supprime des fiches en nombre :"),
            QStringLiteral("%1 sur %2").arg(deleted.size()).arg(ours.items.size()));
        emit lossAhead();
        if (!m_lost)
            m_lost = SavedData {};
        m_lost->items.append(deleted);
        for (const QString &category : ours.categories) {
            if (!m_lost->categories.contains(category))
                m_lost->categories.append(category);
        }
    }
    m_received.add(ours, merged);
    emit receivedChanged();
}

bool SyncService::takeRestoreMark(const std::optional<RestoreMark> &theirs)
{
    // A restore this machine has not seen yet: one made there after the last one known here.
    if (!theirs || (m_restore && (theirs->id == m_restore->id || theirs->at <= m_restore->at)))
        return false;
    m_restore = theirs;
    Console::log(QStringLiteral("🔄 Restauration faite sur un autre appareil :"), theirs->id.toString());
    return true;
}

void SyncService::dismissReceived()
{
    if (m_received.isEmpty() && !m_lost)
        return;
    m_received.clear();
    m_lost.reset();
    emit receivedChanged();
}

void SyncService::undoLoss()
{
    if (!m_lost || m_store.isLoading())
        return;
    const SavedData lost = *std::exchange(m_lost, std::nullopt);
    const int back = m_store.bringBack(lost.items, lost.categories);
    Console::log(QStringLiteral("↩️ Fiches remises après une perte reçue :"), QString::number(back));
    m_received.clear();
    emit receivedChanged();
}

// --- the guard ---------------------------------------------------------------------------

void SyncService::fileRead(const SavedData &state)
{
    m_restore = state.restore;
    m_base = state;
    m_base.restore.reset();
}

bool SyncService::clearToSave()
{
    if (m_check.isValid())
        return false;
    // Unless the user chose to go on without the file that could not be read at start.
    const bool unreadable = m_store.folder().holdsUnreadableFile();
    const bool userDecided = unreadable && m_store.dataFileReadError().isEmpty();
    if (m_waitingForFile && !userDecided)
        return false;
    // A file that did not decode at start is read again before anything is written in its place.
    if (unreadable && !userDecided && m_attempts.value(m_store.folder().dataFilePath()) < kMaxAttempts) {
        checkNow();
        return !m_check.isValid();
    }
    return true;
}

void SyncService::prepare(SavedData &state)
{
    state.restore = m_restore;
}

void SyncService::written(const SavedData &state)
{
    // On the writer's thread, while nothing here runs (see SaveGuard): a copy of our own, which
    // the collection's next change leaves alone.
    m_base = SavedData { QList<LinkItem>(state.items.cbegin(), state.items.cend()), state.categories,
        state.lastBackupDate, QList<Tombstone>(state.deleted.cbegin(), state.deleted.cend()) };
}

void SyncService::changedUnderneath()
{
    checkNow();
}

bool SyncService::settle()
{
    if (m_check.isValid()) {
        finishCheck();
        return true;
    }
    // A file that does not decode is read again at its own pace (scheduleRetry), not at once;
    // but one that changed since it was last read (an engine that wrote it in place has
    // finished, say) is read now, so that a flush at quit writes what waited for it.
    // A version that came unnoticed (the watcher's delay not over yet) is taken in too: what a
    // flush leaves written holds this machine's changes as well as that version's.
    const QString path = m_store.folder().dataFilePath();
    if (m_waitingForFile && !m_checkAgain) {
        const auto seen = m_unreadableSeen.constFind(path);
        m_checkAgain = seen == m_unreadableSeen.cend() || !seen->sameEntry(DataFolder::FileStamp::of(path));
    } else if (!m_checkAgain && !m_store.folder().holdsUnreadableFile() && QFileInfo::exists(path)) {
        m_checkAgain = DataFolder::changedSince(path, m_store.folder().knownStamp());
    }
    if (m_checkAgain) {
        m_checkAgain = false;
        checkNow();
        if (m_check.isValid()) {
            finishCheck();
            return true;
        }
    }
    return false;
}

// --- merges ------------------------------------------------------------------------------

int SyncService::takeMerged(SavedData theirs, bool fromDataFile)
{
    if (m_store.isLoading())
        return 0;
    // What the save under way wrote is known once it is back.
    m_store.waitForWriter();
    const bool restoredThere = takeRestoreMark(std::exchange(theirs.restore, std::nullopt));
    const SavedData ours = m_store.collection().saved();
    // The categories have no stamps: they are merged from the state last read or written.
    SavedData merged;
    if (theirs.stamped) {
        merged = CollectionMerge::merge(ours, theirs, m_base.categories).data;
    } else {
        qint64 clock = m_store.stampClock();
        const CollectionMerge::Unstamped how { fromDataFile ? m_base : SavedData {}, m_store.machineId(), seenUpTo(),
            &clock, Timestamp::fromTimePoint(m_store.clock().now()) };
        merged = CollectionMerge::mergeUnstamped(how, ours, theirs).data;
    }
    const int changedItems = int(CollectionMerge::changedItems(ours, merged));
    const bool changed = !CollectionMerge::sameState(merged, ours);
    // A file without stamps is written again even when it holds the merged state: it lacks them.
    const bool fileHoldsIt = fromDataFile && theirs.stamped && CollectionMerge::sameState(merged, theirs);
    if (fileHoldsIt)
        m_base = std::move(theirs);
    // A conflict copy that adds nothing is not worth a write: every write is one more chance of
    // two machines writing at once.
    const bool save = fromDataFile ? !fileHoldsIt : changed;
    if (restoredThere)
        m_received.markRestore();
    if (changed)
        noteReceived(ours, merged);
    else if (restoredThere)
        emit receivedChanged();
    // A conflict copy that adds nothing leaves the store as it is: what waits to be written
    // (held back while the data file did not decode, say) is no more written for it.
    if (fromDataFile || changed)
        m_store.takeIn(changed ? std::optional<SavedData>(std::move(merged)) : std::nullopt, save, changedItems);
    // What this machine had changed until now, the writer of that version may know from here on.
    setSeenUpTo(m_store.stampClock());
    return changedItems;
}

QString SyncService::seenUpToKey() const
{
    return QStringLiteral("sync/%1/seenUpTo").arg(m_store.machineId());
}

qint64 SyncService::seenUpTo() const
{
    return Settings::store().value(seenUpToKey(), 0).toLongLong();
}

void SyncService::setSeenUpTo(qint64 count)
{
    if (count > seenUpTo())
        Settings::store().setValue(seenUpToKey(), count);
}
