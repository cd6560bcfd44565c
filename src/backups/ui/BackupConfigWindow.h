#pragma once

#include <QDialog>

class LinkStore;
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
    explicit BackupConfigWindow(LinkStore &store, QWidget *parent = nullptr);

    QCheckBox *enabledSwitch() const { return m_enabled; }
    QComboBox *intervalChoice() const { return m_interval; }
    QPushButton *openFolderButton() const { return m_openFolder; }

private:
    void showStoreState();

    LinkStore &m_store;
    QCheckBox *m_enabled = nullptr;
    QComboBox *m_interval = nullptr;
    QPushButton *m_openFolder = nullptr;
};

// Shows the configuration window, creating it when none is open, and brings it to the front.
BackupConfigWindow *openBackupConfigWindow(LinkStore &store);
// The open configuration window, or nullptr. Closing the window empties the slot.
BackupConfigWindow *backupConfigWindowSlot();
