#pragma once

#include "backups/BackupLog.h"
#include "backups/BackupWork.h"
#include "platform/Clock.h"

#include <QObject>

#include <optional>

class LinkStore;
class SyncService;
class QTimer;
class Workspace;

// "AutoBackup-<seconds since 1970>.vornbackup" for a snapshot taken at `time`.
QString autoBackupFileName(Timestamp time);
// The time in a name of that form; nothing for any other name.
std::optional<Timestamp> autoBackupTime(const QString &fileName);

// A snapshot that decodes, as offered when the data file cannot be read.
struct SnapshotInfo {
    QString path;
    Timestamp date;
    qsizetype itemCount = 0;
};

// The outcome of an export.
struct BackupOutcome {
    bool ok = true;
    QString error;
    // The user stopped it; nothing changed, and it is no failure to report.
    bool cancelled = false;
    // Attachments left out because their copy lies outside the attachments folder.
    QStringList leftOut;
};

// The outcome of a restore, for the window to tell.
struct RestoreOutcome {
    BackupWork::RestoreResult::Outcome outcome = BackupWork::RestoreResult::Outcome::failed;
    QString error;
};

// The backups of one store: archive exports and restores, the automatic snapshots with their
// timer, and the history of every backup made. Its files sit in the store's Vorn folder:
// "BackupHistory.json" and the "AutoBackups" folder. It asks nothing of the user: the windows
// choose the files and tell the outcomes.
class BackupService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupService)

public:
    struct Options {
        // Multiplies the automatic-backup intervals; tests shrink them, the program keeps 1.
        double timerScale = 1.0;
        // The time of every backup it dates (snapshots, exports, the history) and of the check
        // for an overdue backup; it must outlive the service.
        const Clock *clock = &Clock::system();
    };

    // Removes what interrupted exports and restores left, reads the history and starts the
    // timer (on, every fifteen minutes).
    explicit BackupService(LinkStore &store, QObject *parent = nullptr);
    BackupService(LinkStore &store, Options options, QObject *parent = nullptr);
    ~BackupService() override;

    LinkStore &store() const { return m_store; }
    QString backupHistoryFilePath() const;
    QString autoBackupsFolder() const;

    // The timer.
    bool autoBackupEnabled() const { return m_autoBackupEnabled; }
    void setAutoBackupEnabled(bool enabled);
    AutoBackupInterval autoBackupIntervalOption() const { return m_autoBackupIntervalOption; }
    void setAutoBackupIntervalOption(AutoBackupInterval interval);
    // The running timer's interval in milliseconds, or -1 when there is none.
    int autoBackupTimerInterval() const;

    // The history, newest first.
    const QList<BackupLog> &backupHistory() const { return m_backupHistory; }
    void setBackupHistory(QList<BackupLog> history);
    void addBackupLog(const QString &path);
    bool isBackupOverdue() const;

    // Exports. The file work can run on a worker thread: what to write, taken on the main
    // thread, then BackupWork::writeArchive, then the service's part once the archive is written.
    BackupWork::ExportRequest exportRequest(const QString &destination) const;
    BackupOutcome finishExport(const QString &destination, const BackupWork::ExportResult &result);
    // The three at once.
    BackupOutcome exportBackupTo(const QString &destination);

    // Restores. A restore whose file work (BackupWork::readArchive) is done replaces the whole
    // state; anything else changes nothing.
    RestoreOutcome applyRestore(BackupWork::RestoreResult result);
    RestoreOutcome restoreBackup(const QString &archivePath);

    // Snapshots.
    void performAutoBackup();
    // A snapshot of the state the store holds, taken at once because a version about to be
    // taken in deletes an unusual share of the fiches; it leaves the store untouched. Its path,
    // empty when none could be written.
    QString snapshotBeforeLoss();
    // Takes that snapshot whenever the sync service is about to take in such a version.
    void watchForLosses(SyncService &sync);
    void cleanOldAutoBackups();
    // Creates the snapshot folder when needed and shows it in the file manager.
    void openAutoBackupsFolder(Workspace &workspace);
    // The newest automatic snapshot that decodes, if any.
    std::optional<SnapshotInfo> newestReadableSnapshot() const;
    // Replaces the whole state with a snapshot's; false with an error text when it cannot be read.
    bool restoreSnapshot(const QString &path, QString *error);

signals:
    void autoBackupEnabledChanged();
    void autoBackupIntervalOptionChanged();
    void backupHistoryChanged();

private:
    Timestamp now() const;
    // Writes a snapshot and records it in the history; its path, empty on failure.
    QString writeSnapshot();
    void restartAutoBackupTimer();
    void loadBackupHistory();

    LinkStore &m_store;
    Options m_options;
    bool m_autoBackupEnabled = true;
    AutoBackupInterval m_autoBackupIntervalOption = AutoBackupInterval::fifteenMinutes;
    QList<BackupLog> m_backupHistory;
    QTimer *m_autoBackupTimer = nullptr;
};
