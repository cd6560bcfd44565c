#pragma once

#include <QDialog>
#include <QPointer>

class BackupService;
class Workspace;
class QCheckBox;
class QComboBox;
class QPushButton;

// The automatic-backup settings: a separate window that acts at once on the store and follows
// the store's changes made elsewhere. At most one exists at a time (openBackupConfigWindow).
// A dialog for screen readers and Escape, though it blocks nothing.
class BackupConfigWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupConfigWindow)

public:
    // "Ouvrir le dossier" goes to `workspace`.
    BackupConfigWindow(BackupService &backups, Workspace &workspace, QWidget *parent = nullptr);

    QCheckBox *enabledSwitch() const { return m_enabled; }
    QComboBox *intervalChoice() const { return m_interval; }
    QPushButton *openFolderButton() const { return m_openFolder; }

private:
    void showStoreState();

    BackupService &m_backups;
    Workspace &m_workspace;
    QCheckBox *m_enabled = nullptr;
    QComboBox *m_interval = nullptr;
    QPushButton *m_openFolder = nullptr;
};

// Shows the configuration window of `slot`, creating it when none is open, and brings it to the
// front. Closing the window deletes it and empties the slot.
BackupConfigWindow *openBackupConfigWindow(
    QPointer<BackupConfigWindow> &slot, BackupService &backups, Workspace &workspace);
