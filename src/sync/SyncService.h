#pragma once

#include "platform/WorkerPool.h"
#include "records/DataFolder.h"
#include "records/SaveGuard.h"
#include "sync/DataFileWatcher.h"

#include <QHash>
#include <QObject>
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
//     delay, never taken as an empty collection; saves wait meanwhile. One that still does not
//     decode after kMaxAttempts is moved into AutoBackups/, kept, and the saves go on;
//   - attachment copies that arrive are taken up (LinkStore::adoptLocalCopies).
class SyncService final : public QObject, private SaveGuard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncService)

public:
    static constexpr int kMaxAttempts = 10;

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

signals:
    // A file that does not decode will be read again.
    void retryScheduled();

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
    };
    struct Look {
        QString dataFile;
        QString dataFolder;
        DataFolder::FileStamp known;
        bool unreadable = false;
    };
    static Found look(const Look &look);
    static Version readVersion(const QString &path);

    // SaveGuard
    void fileRead(const SavedData &state) override;
    bool clearToSave() override;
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
    void keepAside(const QString &path, const QString &reason);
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
    QStringList m_mergedCopies;

    SavedData m_base;
};
