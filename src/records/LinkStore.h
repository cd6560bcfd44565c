#pragma once

#include "platform/Clock.h"
#include "platform/WorkerPool.h"
#include "records/Collection.h"
#include "records/DataFolder.h"
#include "records/SaveGuard.h"
#include "records/UndoHistory.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSettings>

#include <functional>
#include <memory>
#include <optional>

// The collection as the windows change it. Every change goes to the in-memory collection, then
// through the store's one commit path to the data file of its folder: the commit hands the new
// state to a worker thread, which encodes and writes it whole while the window goes on. Saves
// run one at a time, in order; changes made while one runs are written together by the next.
// Attachment copies go only once the data file no longer names them.
//
// When something else writes into the folder too (a sync engine), a SaveGuard is asked before
// every write, and the writer checks just before it writes that the file is still the one last
// read or written; a file changed meanwhile is taken in by the guard first (takeIn), never
// written over.
//
// At start the data file is read and decoded on a worker thread while the windows are built
// (startLoading). Until the records are in (finishLoading) the store is loading: it holds
// nothing of the file yet, so every operation that changes data is refused, and no save can
// write the empty state over the file.
class LinkStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkStore)

public:
    // The collection kept in `folder` (see DataFolder), empty until load() reads it.
    explicit LinkStore(const QString &folder, QObject *parent = nullptr);
    // Waits for the save under way and writes what is left (see flush()).
    ~LinkStore() override;

    const Collection &collection() const { return m_collection; }
    const QList<LinkItem> &items() const { return m_collection.items(); }
    const QStringList &categories() const { return m_collection.categories(); }
    std::optional<Timestamp> lastBackupDate() const { return m_collection.lastBackupDate(); }
    // The fiche with this id, or nullptr.
    const LinkItem *item(const QUuid &id) const { return m_collection.item(id); }
    // Every assignment saves the data file, also of the same value.
    void setLastBackupDate(std::optional<Timestamp> date);

    const DataFolder &folder() const { return m_folder; }

    // The id this installation stamps its changes with (see Stamps.h): kept in the settings,
    // made at the first change. Tests give each store of theirs its own.
    const QString &machineId() const;
    void setMachineId(const QString &id)
    {
        m_machineId = id;
        m_stampClock.reset();
    }
    // The highest count of any stamp this store knows or this installation gave (see Stamps.h):
    // its next change counts after it. Kept in the settings too, so that a count is never given
    // twice, whatever data file a restart finds.
    qint64 stampClock() const;
    // What dates the tombstones of deleted fiches and tells when they go.
    void setClock(const Clock &clock) { m_clock = &clock; }
    const Clock &clock() const { return *m_clock; }

    // Reads the data file, first removing what interrupted saves and copies left, and names the
    // copies no item names. At once: startLoading() then finishLoading().
    void load();
    // Starts that reading on a worker thread and puts the store in the loading state. The
    // records are taken on the store's thread once the decode is done, through its event loop
    // (which may start later: the work only queues its end). `beforeRead`, when given, runs on
    // the worker first; tests hold the decode there.
    void startLoading(std::function<void()> beforeRead = {});
    // Takes what the decode gave in one change and ends the loading state, waiting for the
    // decode when it is still running. Nothing when not loading.
    void finishLoading();
    bool isLoading() const { return m_loading; }
    // What an operation refused while loading answers, where it answers with a text.
    static QString loadingRefusal();

    // Saving.
    // Waits here for the save under way, and writes every change not yet written, asking the
    // guard to settle what it waits for; returns whether the data file holds every change. A
    // save that had failed before is tried once more, not again and again.
    bool flush();
    // Hands the current state to the writer again after a failure ("Réessayer").
    void retrySave();
    // Whether a save is with the writer now.
    bool isSaving() const { return m_saveJob.isValid(); }
    // Waits here for the save with the writer, if any, and takes its outcome; starts none.
    void waitForWriter();
    // Whether some change is not in the data file yet: a save waiting, running or failed.
    bool hasUnsavedChanges() const { return m_changes != m_written; }
    // Why the last save failed; empty once a save succeeds.
    const QString &saveError() const { return m_saveError; }

    // The guard of a folder that something else writes too; nullptr for none. The guard is
    // told at once of the state the store holds from its file. It must outlive the store or
    // be unset first.
    void setGuard(SaveGuard *guard);
    // Saves held by the guard (SaveGuard::clearToSave) may go again.
    void resumeSaving();
    // The data file as something else left it was read with this stamp: the next save writes
    // over that one.
    void noteDataFileRead(const DataFolder::FileStamp &stamp);
    // Takes in a state merged from a version written elsewhere (the guard decides it). `merged`
    // replaces the collection when given. `save`: the data file does not hold the result yet and
    // is written (through the commit path); false when the file holds it already.
    // `changedItems` fiches changed (changesReceived tells of them).
    void takeIn(std::optional<SavedData> merged, bool save, int changedItems);
    // Attachments whose recorded copy does not exist while a file of the same name is in this
    // folder's attachments folder (another machine recorded its own path) are pointed there.
    // Only in memory: the next save writes it. Returns how many were pointed there.
    int adoptLocalCopies();
    // Keeps the collection from now on in the folder at `root`, which holds the same files
    // (see DataFolderMove); nothing is written.
    void switchFolder(const QString &root);
    // Records the attachment copies at the paths the map gives for their current ones
    // (absolute), and saves.
    void relocateAttachments(const QHash<QString, QString> &paths);

    // Why the data file that exists could not be read at start; empty when it was read, or
    // once the user chose what to do about it. The file itself is left untouched until the
    // first save moves it aside.
    const QString &dataFileReadError() const { return m_dataFileReadError; }
    // Whether the state is empty only because the data file could not be read.
    bool holdsUnreadableDataFile() const { return m_folder.holdsUnreadableFile(); }
    // The user goes on with the collection as it stands (empty), keeping the unreadable file.
    void dismissDataFileReadError();

    // Fiches and categories.
    void addCategory(const QString &name);
    void addSubCategory(const QString &parent, const QString &name);
    void renameCategory(const QString &oldName, const QString &newName);
    void deleteCategory(const QString &name);
    void toggleFavorite(const QUuid &id);
    void deleteItem(const LinkItem &item);
    void addItem(const LinkItem &item);
    // Adds the fiches and the categories they need (those already there are left alone) in
    // one change and one save, which it waits for. All or nothing: when the save fails, the
    // collection and the data file stay exactly as they were, and the result tells why.
    SafeFile::Result addItems(const QList<LinkItem> &items, const QStringList &categories);
    void updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
        const std::optional<QString> &notes, LinkKind kind);

    // Attachments. Copies the file into the attachments folder and attaches the copy; returns
    // why nothing was attached, empty on success.
    QString attachFile(const QUuid &itemId, const QString &sourcePath);
    // The second step of an attachment whose copy (DataFolder::copyForAttachment) ran on a
    // worker thread; a copy whose fiche went meanwhile is removed again.
    void attachCopy(const QUuid &itemId, const QString &copyPath);
    // Files of the attachments folder that no fiche names, such as a copy a kill interrupted
    // before it was attached. They are kept, never deleted on a guess.
    // The fiches in the trash name their copies too.
    QStringList unattachedCopies() const;
    // The file names of the copies the fiches in the trash name.
    QSet<QString> trashedCopyNames() const;
    void removeAttachment(const QUuid &itemId, const QUuid &attachmentId, const QString &filePath);

    // Upkeep of the collection.
    // Keeps `keepId`, gives it the attachments and the notes of `otherId` and deletes
    // `otherId`, in one save; returns whether anything changed.
    bool mergeItems(const QUuid &keepId, const QUuid &otherId);
    // Attaches a file of the attachments folder that no fiche names to the fiche, as it is;
    // false (nothing changed, the file untouched) for any other file or a fiche that is gone.
    bool attachUnattachedCopy(const QUuid &itemId, const QString &copyPath);
    // Deletes a regular file of the attachments folder that no fiche names; false, touching
    // nothing, for any other path (a folder, a link, a copy a fiche names).
    bool deleteUnattachedCopy(const QString &copyPath);

    // Puts back the fiches of this list that the collection no longer holds (by id), with the
    // categories of this list it lacks, as an ordinary change that saves: what undoes a loss
    // taken in from elsewhere. Returns how many fiches came back.
    int bringBack(const QList<LinkItem> &items, const QStringList &categories);

    // The trash (see Tombstone::item): each operation is one change and one save.
    // Puts back the fiches of these ids from the trash, with their copies (from the trash
    // folder) and their categories when gone; returns how many came back.
    int restoreFromTrash(const QList<QUuid> &ids);
    // The fiches of these ids leave the trash for good, and their copies with them once the data
    // file no longer holds them; returns how many went.
    int deleteFromTrash(const QList<QUuid> &ids);
    // Every fiche of the trash goes for good.
    int emptyTrash();
    // How many days a deleted fiche stays in the trash; 0 for good. The preference of this
    // installation (Settings::kTrashDays) unless a test set its own.
    int trashDays() const;
    void setTrashDays(std::optional<int> days) { m_trashDays = days; }
    // The fiches in the trash longer than trashDays() go for good, their copies with them. Every
    // commit does it too; this saves only when one goes. Returns how many went.
    int expireTrash();
    // The reason a restore gives the fiches it replaces (Tombstone::reason), for the restore's day.
    static QString replacedByRestore(const QDate &day);

    // Replaces the whole state, as a restore does, then saves. The fiches it drops go to the
    // trash as one entry (replacedByRestore), with their copies.
    void replaceAll(QList<LinkItem> items, QStringList categories, std::optional<Timestamp> lastBackupDate);

    // Undo and redo ("Édition › Annuler", "Rétablir"), for as long as the store lives. Every
    // change committed is a step; an undo or a redo is a change committed like any other
    // (saved, stamped, synced), and a new change drops what was undone before it. A fiche
    // changed since by something the step does not know (a version from another machine)
    // stays as it is: undo() and redo() return how many did.
    bool canUndo() const { return !m_loading && m_history.canUndo(); }
    bool canRedo() const { return !m_loading && m_history.canRedo(); }
    // "Annuler la suppression de « Facture mars »"; "Annuler" when there is nothing to undo.
    QString undoText() const;
    QString redoText() const;
    int undo();
    int redo();
    const UndoHistory &history() const { return m_history; }

protected:
    bool event(QEvent *event) override;

signals:
    void itemsChanged();
    void categoriesChanged();
    void lastBackupDateChanged();
    // A save did not reach the disk; the error is the logged description.
    void saveFailed(const QString &error);
    // saveError() changed: a save failed, or one succeeded after a failure.
    void saveStateChanged();
    void dataFileReadErrorChanged();
    // isLoading() changed.
    void loadingChanged();
    // switchFolder() changed the folder.
    void folderSwitched();
    // A version from elsewhere changed this many fiches.
    void changesReceived(int changedItems);
    // A save came back from the writer: written, failed, or held back by a change on disk.
    void saveFinished();
    // replaceAll() is about to save a whole new state, as a restore does.
    void replacingAll();
    // What undo and redo would do changed.
    void undoStateChanged();
    // An undo or a redo left this many fiches as they were: they changed elsewhere since.
    void undoLeftItems(int count);

private:
    // How many times flush() and addItems() go round before they give up on a folder that keeps
    // changing.
    static constexpr int kFlushRounds = 16;
    // Whether data-changing operations are refused now; each of them asks first.
    bool refusesChanges() const;
    void take(DataFolder::Loaded loaded);
    void setSaveError(const QString &error);
    // The one commit path: the collection holds a change the data file must get. `afterWrite`
    // runs once the data file holds it (never when a save fails and Vorn quits).
    // It first stamps the fiches the change touched (Collection::stampChanges).
    void commit(std::function<void()> afterWrite = {});
    // Notes the change the collection holds as a step of the history (before it is stamped).
    void recordStep();
    // Undo (true) or redo.
    int goBack(bool undo);
    // The copies these fiches name that wait in the trash come back into the attachments
    // folder; the fiches are pointed at them.
    void putBackCopies(QList<LinkItem> &items);
    // Hands the newest state to the writer unless a save runs, nothing waits, or the guard holds.
    void startSave();
    // Takes the writer's outcome on the store's thread.
    void finishSave();
    // What waited for the data file to hold the changes it now holds.
    void runAfterWrite();

    Collection m_collection;
    DataFolder m_folder;
    mutable QString m_machineId;
    mutable std::optional<qint64> m_stampClock;
    // Written at every change: one object, whose writes reach the disk in the background.
    std::unique_ptr<QSettings> m_settings;
    // Moves the clock forward to `count`, and the settings' with it.
    void advanceStampClock(qint64 count);
    QString stampClockKey() const;
    // A stamp's count for this installation says that the fiche holds every change it made to
    // it up to that count. A data file found at start that lacks changes this installation
    // saved (the engine set its last saves aside, and that copy went before it was merged) would
    // make its next changes claim what it forgot: it then stamps them under a new id. The
    // highest count it gave is kept in the settings; the check runs before the first change
    // stamped after a load.
    void takeNewIdIfChangesForgotten();
    QString stampGivenKey() const;
    bool m_checkOwnChanges = false;
    const Clock *m_clock = &Clock::system();
    std::optional<int> m_trashDays;
    // Takes out of the trash the fiches past their time, for the commit to save.
    QList<QUuid> takeExpiredTrash();
    QString m_dataFileReadError;
    QString m_saveError;
    bool m_loading = false;
    // Tells a decode's queued end from that of an earlier one already taken.
    quint64 m_loadGeneration = 0;
    WorkerPool::Job<DataFolder::Loaded> m_loadJob;
    std::optional<RestoreMark> m_fileRestore;
    UndoHistory m_history;
    // What the next commit records: the operation's label, the order before it where it changed
    // the order, and where the step goes.
    QString m_stepLabel;
    std::optional<QList<QUuid>> m_stepOrder;
    // The fiches the step's change brought back from the trash: going back sends them there again.
    QSet<QUuid> m_stepFromTrash;
    // The versions the step's change put into the trash under ids of their own.
    QList<LinkItem> m_stepVersions;
    // Puts these versions into the trash (Collection::keepInTrash), stamped by this machine.
    void keepVersionsInTrash(const QList<LinkItem> &versions);
    QStringList m_stepUnattached;
    // The copies this run kept for an undo (fiche, attachment).
    QList<std::pair<QUuid, QUuid>> m_undoCopies;
    enum class Recording { change, undo, redo };
    Recording m_recording = Recording::change;
    // The step an undo or a redo goes back from, while it commits.
    const UndoStep *m_goingBackFrom = nullptr;
    SaveGuard *m_guard = nullptr;
    bool m_changingGuard = false;

    // Changes are counted: m_changes commits so far, the data file holds the first m_written,
    // the save with the writer the first m_writing.
    quint64 m_changes = 0;
    quint64 m_written = 0;
    quint64 m_writing = 0;
    // m_changes when the last save failed: no new save starts by itself until a change, a retry
    // or the guard asks for one.
    std::optional<quint64> m_failedAt;
    WorkerPool::Job<DataFolder::Written> m_saveJob;
    // Tells a save's queued end from that of an earlier one already taken.
    quint64 m_saveToken = 0;
    // Run once the data file holds that many changes.
    QList<std::pair<quint64, std::function<void()>>> m_afterWrite;
    // A change that reaches the collection only once the data file holds it (addItems): every
    // save writes it on top of the collection until one succeeds or fails.
    struct Proposal {
        QList<LinkItem> items;
        QStringList categories;
        // What the history calls it.
        QString label;
        // Set once a save took it in or failed.
        std::optional<SafeFile::Result> outcome;
    };
    std::optional<Proposal> m_proposal;
    // Whether the save with the writer holds the proposal.
    bool m_writingProposal = false;
    // The state the proposal gives on top of `state`; whether it changes anything.
    bool propose(SavedData &state) const;
};
