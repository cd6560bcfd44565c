#pragma once

#include "backups/BackupLog.h"
#include "backups/BackupWork.h"
#include "platform/SafeFile.h"
#include "records/Records.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class Prompter;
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

// The outcome of an export, passed to its completion.
struct BackupOutcome {
    bool ok = true;
    QString error;
    // The user stopped it; nothing changed, and it is no failure to report.
    bool cancelled = false;
    // Attachments left out because their copy lies outside the attachments folder.
    QStringList leftOut;
};

// The application's single model object: all fiches, the categories and the backup state.
// It reads the data file once at start and rewrites it whole after every change.
class LinkStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkStore)

public:
    struct Options {
        // Multiplies the automatic-backup intervals; tests shrink them, the program keeps 1.
        double timerScale = 1.0;
    };

    // Runs the start sequence: initial state, automatic-backup timer, data file, history.
    explicit LinkStore(QObject *parent = nullptr);
    LinkStore(Options options, QObject *parent = nullptr);
    ~LinkStore() override;

    // Published state.
    bool autoBackupEnabled() const { return m_autoBackupEnabled; }
    void setAutoBackupEnabled(bool enabled);
    AutoBackupInterval autoBackupIntervalOption() const { return m_autoBackupIntervalOption; }
    void setAutoBackupIntervalOption(AutoBackupInterval interval);
    const QList<LinkItem> &items() const { return m_items; }
    const QStringList &categories() const { return m_categories; }
    const QList<BackupLog> &backupHistory() const { return m_backupHistory; }
    void setBackupHistory(QList<BackupLog> history);
    std::optional<Timestamp> lastBackupDate() const { return m_lastBackupDate; }
    // Every assignment saves the data file, also of the same value.
    void setLastBackupDate(std::optional<Timestamp> date);

    // The fiche with this id, or nullptr.
    const LinkItem *item(const QUuid &id) const;

    // Where modal questions and the file manager go; the store does not own them.
    void setPrompter(Prompter *prompter) { m_prompter = prompter; }
    Prompter *prompter() const { return m_prompter; }
    void setWorkspace(Workspace *workspace) { m_workspace = workspace; }
    Workspace *workspace() const { return m_workspace; }

    // File locations; computing them creates the folders when needed.
    static QString dataFileURL();
    static QString attachmentsDirectoryURL();
    static QString backupHistoryFileURL();
    static QString autoBackupsFolderURL();

    void load();
    // Returns whether the data file now holds the state; failures are logged.
    bool save();
    // Why the last save failed; empty once the data file holds every change.
    const QString &saveError() const { return m_saveError; }
    bool hasUnsavedChanges() const { return !m_saveError.isEmpty(); }

    // Why the data file that exists could not be read at start; empty when it was read, or
    // once the user chose what to do about it. The file itself is left untouched until the
    // first save moves it aside.
    const QString &dataFileReadError() const { return m_dataFileReadError; }
    // The user goes on with the collection as it stands (empty), keeping the unreadable file.
    void dismissDataFileReadError();
    // The newest automatic snapshot that decodes, if any.
    std::optional<SnapshotInfo> newestReadableSnapshot() const;
    // Replaces the whole state with a snapshot's; false with an error text when it cannot be read.
    bool restoreSnapshot(const QString &path, QString *error);

    // Fiches and categories.
    void addCategory(const QString &name);
    void addSubCategory(const QString &parent, const QString &name);
    void renameCategory(const QString &oldName, const QString &newName);
    void deleteCategory(const QString &name);
    void toggleFavorite(const QUuid &id);
    void deleteItem(const LinkItem &item);
    void addItem(const LinkItem &item);
    void updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
        const std::optional<QString> &notes, LinkKind kind);

    // Attachments. Copies the file into the attachments folder and attaches the copy; returns
    // why nothing was attached, empty on success. Only regular files (or links to one) can be
    // attached: a FIFO would block for good and a device such as /dev/zero never ends.
    QString attachFile(const QUuid &itemId, const QString &sourcePath);
    // The same in two steps, so that a large copy can run on a worker thread: the copy, which
    // touches nothing but a new file in `folder`, then its attachment on the main thread.
    struct AttachmentCopy {
        SafeFile::Result result;
        QString copyPath;
    };
    static AttachmentCopy copyForAttachment(
        const QString &sourcePath, const QString &folder, const SafeFile::CopyProgress &progress = {});
    // Attaches a copy made that way; a copy whose fiche went meanwhile is removed again.
    void attachCopy(const QUuid &itemId, const QString &copyPath);
    // Files of the attachments folder that no fiche names, such as a copy a kill interrupted
    // before it was attached. They are kept, never deleted on a guess.
    QStringList unattachedCopies() const;
    void removeAttachment(const QUuid &itemId, const QUuid &attachmentId, const QString &filePath);
    // Whether a path names an entry directly inside the attachments folder, the only place
    // from which Vorn ever deletes files.
    static bool isInsideAttachmentsFolder(const QString &path);

    // Backups.
    using ExportCompletion = std::function<void(const BackupOutcome &)>;
    // Asks for the destination through the prompter, then runs exportBackupTo.
    void exportBackup(ExportCompletion completion);
    BackupOutcome exportBackupTo(const QString &destination);
    // The same in two steps, so that the file work can run on a worker thread: what to write,
    // taken on the main thread, and the store's part once the archive is written.
    BackupWork::ExportRequest exportRequest(const QString &destination) const;
    BackupOutcome finishExport(const QString &destination, const BackupWork::ExportResult &result);
    void restoreBackup(const QString &archivePath);
    // The store's part of a restore whose file work is done: alerts on failure, else replaces
    // the whole state. A cancelled restore changes nothing and says nothing.
    void applyRestore(BackupWork::RestoreResult result);
    void restartAutoBackupTimer();
    void performAutoBackup();
    void cleanOldAutoBackups();
    void openAutoBackupsFolder();
    void addBackupLog(const QString &path);
    bool isBackupOverdue() const;
    // The running timer's interval in milliseconds, or -1 when there is none.
    int autoBackupTimerInterval() const;

    // Replaces the whole state, as a restore does, then saves.
    void replaceAll(QList<LinkItem> items, QStringList categories, std::optional<Timestamp> lastBackupDate);

    // Locale order (the user's collation, case-sensitive) and code-point order of NFC text.
    static void sortLocale(QStringList &names);
    static void sortCodePoint(QStringList &names);
    // Removes spaces, tabs and other Unicode space separators at both ends, not line breaks.
    static QString trimmedName(const QString &name);

signals:
    void autoBackupEnabledChanged();
    void autoBackupIntervalOptionChanged();
    void itemsChanged();
    void categoriesChanged();
    void backupHistoryChanged();
    void lastBackupDateChanged();
    // A save did not reach the disk; the error is the logged description.
    void saveFailed(const QString &error);
    // saveError() changed: a save failed, or one succeeded after a failure.
    void saveStateChanged();
    void dataFileReadErrorChanged();

private:
    void start();
    void setItems(QList<LinkItem> items);
    void setCategories(QStringList categories);
    LinkItem *findItem(const QUuid &id);
    void loadBackupHistory();
    bool setAsideUnreadableDataFile(QString *error);
    void setSaveError(const QString &error);
    void deleteAttachmentCopy(const QString &path);
    // Whether a fiche's attachment names this copy.
    bool isCopyNamed(const QString &path) const;

    Options m_options;
    bool m_autoBackupEnabled = true;
    AutoBackupInterval m_autoBackupIntervalOption = AutoBackupInterval::fifteenMinutes;
    QList<LinkItem> m_items;
    QStringList m_categories;
    QList<BackupLog> m_backupHistory;
    std::optional<Timestamp> m_lastBackupDate;
    QTimer *m_autoBackupTimer = nullptr;
    // The data file existed but could not be read or decoded: it is moved aside before the
    // first save would overwrite it.
    bool m_dataFileUnreadable = false;
    QString m_dataFileReadError;
    QString m_saveError;
    Prompter *m_prompter = nullptr;
    Workspace *m_workspace = nullptr;
};
