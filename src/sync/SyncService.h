#pragma once

#include "platform/WorkerPool.h"
#include "records/DataFolder.h"
#include "records/SaveGuard.h"
#include "sync/DataFileWatcher.h"
#include "sync/ReceivedChanges.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

class LinkStore;

// Keeps a store in step with a data folder that something else writes too, such as a sync
// engine carrying it between machines. It is the store's save guard: it decides every merge (by
// the stamps of the fiches, see CollectionMerge) and keeps the state the data file held when the
// store last read or wrote it, what a version without stamps is merged from; the store alone
// writes.
//   - a data file the store did not write is read and decoded on a worker, then merged here
//     (takeMerged), before the store's next save;
//   - the conflict copies a sync engine leaves beside it ("VornData.sync-conflict-….json" of
//     Syncthing, "VornData (conflicted copy …).json" and the like of others) are merged the
//     same way, then moved into AutoBackups/ once the data file holds the result;
//   - a file that does not decode (half written, a sync in progress) is read again after a
//     delay, never taken as an empty collection; saves wait meanwhile, for as long as it keeps
//     changing. One that still does not decode after kMaxAttempts without a change is copied
//     into AutoBackups/, and the store's state is written in its place at once; a data file
//     that goes is written again too, so that the folder always holds one;
//   - attachment copies that arrive are taken up (LinkStore::adoptLocalCopies).
class SyncService final : public QObject, private SaveGuard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncService)

public:
    static constexpr int kMaxAttempts = 10;
    // The conflict copies read and merged by one check; the others wait for the next.
    static constexpr qsizetype kCopiesPerCheck = 16;
    // How many of the conflict copies and unreadable files set aside in AutoBackups/ stay.
    static constexpr qsizetype kSetAsideKept = 30;
    // Beyond this many conflict copies waiting in the data folder, the window says so.
    static constexpr qsizetype kManyConflictCopies = 100;

    // Guards the store's saves from now on, and follows it when it switches folder.
    explicit SyncService(LinkStore &store, QObject *parent = nullptr);
    ~SyncService() override;

    // The wait between a change the file system reports and the check, and before reading again
    // a file that did not decode.
    void setDelay(int milliseconds);
    // Starts a check of the folder now: the data file, the conflict copies, the attachment
    // copies. Its reading runs on a worker; what it found is taken in on this thread.
    void checkNow();
    // Waits here for the check under way and takes it in, then for the saves it leads to.
    void finishPending();
    // Whether a check is under way.
    bool isChecking() const { return m_check.isValid(); }
    LinkStore &store() { return m_store; }
    const LinkStore &store() const { return m_store; }

    // The state the data file held when the store last read or wrote it: what a version without
    // stamps is taken to have grown from.
    const SavedData &base() const { return m_base; }
    // Takes in a version of the collection written elsewhere (see CollectionMerge): the data
    // file as another machine or a sync engine left it, or a sync engine's conflict copy
    // (`fromDataFile` false). A stamped version is merged by its stamps, whatever it grew from.
    // One without stamps (an older Vorn's file, a hand edit) is merged from base() when it is the
    // data file, as a union when it is a conflict copy, and undoes nothing this machine did.
    // The merged state goes to the store (LinkStore::takeIn), to be saved unless the data file
    // holds it already; a conflict copy that changes nothing is not written. The store's
    // changesReceived tells of the fiches it changed. Returns the number of those fiches.
    int takeMerged(SavedData theirs, bool fromDataFile);

    // Whether the name is that of a sync engine's conflict copy of the data file.
    static bool isConflictCopyName(const QString &name);

    // What the versions taken in changed here since the user last dismissed it.
    const ReceivedChanges &received() const { return m_received; }
    void dismissReceived();
    // Whether a version taken in since then deleted an unusual share of the fiches (see
    // ReceivedChanges::unusualLoss): lossAhead() came first, and undoLoss() can put them back.
    bool canUndoLoss() const { return m_lost.has_value(); }
    // Puts back the fiches and categories those versions deleted, through the store's commit
    // path, as a change made here: it saves and goes to the other machines.
    void undoLoss();

    // What the window tells of the data file, until the user dismisses it: a file that stayed
    // unreadable, or went, and was written again with this machine's state. Empty for nothing.
    const QString &notice() const { return m_notice; }
    void dismissNotice();
    // The conflict copies the last check left in the data folder for later ones.
    qsizetype conflictCopiesWaiting() const { return m_conflictCopiesWaiting; }
    // What the window says of them while there are more than kManyConflictCopies; empty else.
    QString conflictCopiesText() const;

signals:
    // A file that does not decode will be read again.
    void retryScheduled();
    void noticeChanged();
    // received() or canUndoLoss() changed.
    void receivedChanged();
    // A version about to be taken in deletes an unusual share of the fiches; the store still
    // holds them. Connected directly, for a snapshot taken before they go.
    void lossAhead();

private:
    // What a check read, on the worker.
    struct Version {
        QString path;
        std::optional<SavedData> data;
        QString error;
        DataFolder::FileStamp stamp;
    };
    struct Found {
        // The data file changed from the known one (unset: unchanged, or gone).
        std::optional<Version> dataFile;
        // The known file touched without a change of content: its new stamp.
        std::optional<DataFolder::FileStamp> touched;
        QList<Version> conflictCopies;
        // Every conflict copy in the folder but those merged and waiting to be set aside.
        qsizetype conflictCopiesPresent = 0;
    };
    struct Look {
        QString dataFile;
        QString dataFolder;
        DataFolder::FileStamp known;
        bool unreadable = false;
        // Conflict copies merged already, set aside after the next save.
        QSet<QString> merged;
    };
    static Found look(const Look &look);
    static Version readVersion(const QString &path);

    // SaveGuard
    void fileRead(const SavedData &state) override;
    bool clearToSave() override;
    void prepare(SavedData &state) override;
    void written(const SavedData &state) override;
    void changedUnderneath() override;
    bool settle() override;

    void watchFolder();
    // A version of this machine's own that the engine set aside as a conflict copy while Vorn was
    // not running is taken in before any change: a change made without it would cover it by
    // its stamp, and the merge would drop it.
    void takeConflictCopiesNow();
    void finishCheck();
    // The data file's part of a check; false while it does not decode and saves must wait.
    bool takeDataFile(std::optional<Version> version);
    void scheduleRetry();
    // Whether another attempt is left for the file; counts this one.
    bool attemptLeft(const QString &path);
    // Moves a file into AutoBackups/; `syncFolder` false leaves the flush of the folder to the caller.
    void keepAside(const QString &path, const QString &reason, bool syncFolder = true);
    // Copies a file into AutoBackups/ under a dated name, leaving it in place; the copy's path,
    // empty when it could not be made.
    QString keepCopy(const QString &path, const QString &reason);
    void setNotice(const QString &text);
    // Keeps the newest kSetAsideKept of what was set aside in AutoBackups/.
    void pruneSetAside();
    static bool isSetAsideName(const QString &name);
    void setConflictCopiesWaiting(qsizetype count);
    // Adds to received() what taking `merged` in place of `ours` changes; an unusual loss is
    // told first (lossAhead) and kept for undoLoss().
    void noteReceived(const SavedData &ours, const SavedData &merged);
    // Whether a version's restore mark tells of a restore elsewhere not known here; it is then
    // the one this store's saves carry.
    bool takeRestoreMark(const std::optional<RestoreMark> &theirs);
    // Conflict copies merged into what the store saves next go to AutoBackups/ once it has.
    void keepMergedCopiesAside();
    // The store's stamp clock when it last took in a version written elsewhere, kept in the
    // settings across restarts: this machine's changes counted after it may be unknown to a
    // writer without stamps (see CollectionMerge::mergeUnstamped).
    QString seenUpToKey() const;
    qint64 seenUpTo() const;
    void setSeenUpTo(qint64 count);

    LinkStore &m_store;
    DataFileWatcher m_watcher;
    WorkerPool::Job<Found> m_check;
    quint64 m_checkToken = 0;
    // A check was asked while one ran or while a save was with the writer.
    bool m_checkAgain = false;
    // The data file does not decode for now: saves wait for the next read.
    bool m_waitingForFile = false;
    QHash<QString, int> m_attempts;
    // The entry of each file last found unreadable: the tries count while it stays the same.
    QHash<QString, DataFolder::FileStamp> m_unreadableSeen;
    QString m_notice;
    qsizetype m_conflictCopiesWaiting = 0;
    ReceivedChanges m_received;
    // What the unusual losses since the last dismissal took.
    std::optional<SavedData> m_lost;
    QStringList m_mergedCopies;

    SavedData m_base;
    // The last restore known, made here or elsewhere: every save carries it.
    std::optional<RestoreMark> m_restore;
};
