#include "sync/SyncService.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Settings.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"

#include <QDir>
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
    const QDir folder(look.dataFolder);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (isConflictCopyName(name))
            found.conflictCopies.append(readVersion(folder.filePath(name)));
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
    const Look what { folder.dataFilePath(), folder.vornFolder(), folder.knownStamp(), folder.holdsUnreadableFile() };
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
        for (Version &copy : found.conflictCopies) {
            if (!copy.data) {
                if (attemptLeft(copy.path)) {
                    scheduleRetry();
                    continue;
                }
                keepAside(copy.path, QStringLiteral("⚠️ Copie de conflit illisible conservée sous :"));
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
        // The next save writes where nothing is now.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink() && !unreadable)
            m_store.noteDataFileRead(DataFolder::FileStamp::of(path));
        return true;
    }
    if (!version->data) {
        // The file that could not be read at start, which the user chose to go on without (a
        // restore, an empty collection): the store keeps it aside at its first save.
        if (unreadable && m_store.dataFileReadError().isEmpty())
            return true;
        // A file that does not decode may be in transit: it is read again, and the saves wait
        // meanwhile, so that an empty state never replaces it on every machine.
        if (attemptLeft(path)) {
            Console::log(QStringLiteral("⚠️ Fichier de données illisible pour l’instant :"), version->error);
            return false;
        }
        // Still unreadable since the start: the store's own handling (the file is moved aside
        // at the first save) takes over; the count stays spent.
        if (unreadable)
            return true;
        // Not a file in transit: kept, and the store's state is written in its place.
        keepAside(path, QStringLiteral("⚠️ Fichier de données illisible conservé sous :"));
        m_attempts.remove(path);
        m_store.noteDataFileRead(DataFolder::FileStamp::of(path));
        return true;
    }
    m_attempts.remove(path);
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

void SyncService::keepAside(const QString &path, const QString &reason)
{
    const QString folder = m_store.folder().autoBackupsFolder();
    Paths::makePrivatePath(folder);
    const QString target = QDir(folder).filePath(Paths::firstFreeName(folder, QFileInfo(path).fileName()));
    if (!QFile::rename(path, target)) {
        const SafeFile::Result copied = SafeFile::copy(path, target);
        if (!copied) {
            Console::log(
                QStringLiteral("❌ Impossible de mettre de côté :"), path + QStringLiteral(" : ") + copied.error);
            return;
        }
        QFile::remove(path);
    }
    SafeFile::syncDirectory(folder);
    Console::log(reason, target);
}

void SyncService::keepMergedCopiesAside()
{
    if (m_mergedCopies.isEmpty() || m_store.hasUnsavedChanges() || m_store.isSaving())
        return;
    for (const QString &path : std::exchange(m_mergedCopies, {})) {
        if (QFileInfo::exists(path))
            keepAside(path, QStringLiteral("🔄 Copie de conflit fusionnée, conservée sous :"));
    }
}

// --- the guard ---------------------------------------------------------------------------

void SyncService::fileRead(const SavedData &state)
{
    m_base = state;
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
    // A file that does not decode is read again at its own pace (scheduleRetry), not at once.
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
