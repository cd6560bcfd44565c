#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QTimer>

class LinkStore;

// Keeps a store in step with a data folder that something else writes too, such as a sync
// engine carrying it between machines. It watches the data file, its folder and the
// attachments folder, and checks the data file before every save of the store:
//   - a data file the store did not write is read and merged (LinkStore::takeMerged);
//   - the conflict copies a sync engine leaves beside it ("VornData.sync-conflict-….json" of
//     Syncthing, "VornData (conflicted copy …).json" and the like of others) are merged the
//     same way, then moved into AutoBackups/;
//   - a file that does not decode (half written, a sync in progress) is read again after a
//     delay, never taken as an empty collection; a save waits meanwhile. One that still does not
//     decode after kMaxAttempts is moved into AutoBackups/, kept, and the saves go on;
//   - attachment copies that arrive are taken up (LinkStore::adoptLocalCopies).
class DataFileWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataFileWatcher)

public:
    static constexpr int kMaxAttempts = 10;

    // Watches the store's folder, and follows it when the store switches folder (call
    // watchFolder() then).
    explicit DataFileWatcher(LinkStore &store, QObject *parent = nullptr);
    ~DataFileWatcher() override;

    // The wait between a change the file system reports and the check, and before reading again
    // a file that did not decode.
    void setDelay(int milliseconds);
    // Watches the store's current folder.
    void watchFolder();
    // Checks at once: the data file, the conflict copies, the attachment copies.
    void checkNow();

    // Whether the name is that of a sync engine's conflict copy of the data file.
    static bool isConflictCopyName(const QString &name);

signals:
    // A file that does not decode will be read again.
    void retryScheduled();

private:
    // The data file; false while it does not decode.
    bool checkDataFile();
    void checkConflictCopies();
    void scheduleCheck();
    void scheduleRetry();
    // Whether another attempt is left for the file; counts this one.
    bool attemptLeft(const QString &path);
    void keepAside(const QString &path, const QString &reason);

    LinkStore &m_store;
    QFileSystemWatcher m_watcher;
    QTimer m_check;
    QHash<QString, int> m_attempts;
};
