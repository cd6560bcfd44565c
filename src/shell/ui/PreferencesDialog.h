#pragma once

#include <QDialog>
#include <QPointer>

namespace Settings
{
class Notifier;
}
class LinkStore;
class SyncService;
class Prompter;
class QCheckBox;
class QPushButton;
class QComboBox;
class QLabel;
class QSlider;

// The content of the settings window: every control writes its user-defaults key at once and
// follows changes of the keys made elsewhere. A dialog, so that screen readers see a window
// rather than a bare panel, and Escape closes it.
class PreferencesDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreferencesDialog)

public:
    // Every change is written through `settings`. "Emplacement des données" moves the store's
    // data (see DataFolderMove), asking for the folder and telling of failures through `prompter`.
    PreferencesDialog(Settings::Notifier &settings, SyncService &sync, Prompter &prompter, QWidget *parent = nullptr);

    QCheckBox *askDeleteSwitch() const { return m_askDelete; }
    QCheckBox *warnOldBackupSwitch() const { return m_warnOldBackup; }
    QComboBox *fontChoice() const { return m_font; }
    QSlider *sizeSlider() const { return m_size; }
    QLabel *sizeLabel() const { return m_sizeLabel; }
    QLabel *sample() const { return m_sample; }
    QComboBox *dayChoice() const { return m_day; }
    // "Conserver les fiches supprimées": how long a deleted fiche stays in the trash.
    QComboBox *trashDaysChoice() const { return m_trashDays; }
    QLabel *dataLocationLabel() const { return m_location; }
    QPushButton *chooseLocationButton() const { return m_chooseLocation; }
    QPushButton *defaultLocationButton() const { return m_defaultLocation; }
    // "Ajouter à Vorn", the bookmarklet to drag to the browser's bar, and the button that copies it.
    QLabel *bookmarkletLink() const { return m_bookmarklet; }
    QPushButton *copyBookmarkletButton() const { return m_copyBookmarklet; }

    // The values as the keys hold them, with their defaults while a key was never written.
    static bool askDeleteConfirmation();
    static bool warnOldBackup();
    static QString backupReminderDay();
    static QString noteFontName();
    static double noteFontSize();

private:
    void showSettings();
    void showSample();
    void showLocation();
    void chooseLocation();
    void moveData(const QString &root, bool toDefault);

    Settings::Notifier &m_settings;
    SyncService &m_sync;
    LinkStore &m_store;
    Prompter &m_prompter;
    QCheckBox *m_askDelete = nullptr;
    QCheckBox *m_warnOldBackup = nullptr;
    QComboBox *m_font = nullptr;
    QSlider *m_size = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_sample = nullptr;
    QComboBox *m_day = nullptr;
    QComboBox *m_trashDays = nullptr;
    QLabel *m_location = nullptr;
    QPushButton *m_chooseLocation = nullptr;
    QPushButton *m_defaultLocation = nullptr;
    QLabel *m_bookmarklet = nullptr;
    QPushButton *m_copyBookmarklet = nullptr;
};

// The settings window of `slot`, created when there is none, shown and brought to the front.
PreferencesDialog *showPreferencesWindow(
    QPointer<PreferencesDialog> &slot, Settings::Notifier &settings, SyncService &sync, Prompter &prompter);
