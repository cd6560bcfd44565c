#pragma once

#include <QDialog>
#include <QPointer>

namespace Settings
{
class Notifier;
}
class QCheckBox;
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
    // Every change is written through `settings`.
    explicit PreferencesDialog(Settings::Notifier &settings, QWidget *parent = nullptr);

    QCheckBox *askDeleteSwitch() const { return m_askDelete; }
    QCheckBox *warnOldBackupSwitch() const { return m_warnOldBackup; }
    QComboBox *fontChoice() const { return m_font; }
    QSlider *sizeSlider() const { return m_size; }
    QLabel *sizeLabel() const { return m_sizeLabel; }
    QLabel *sample() const { return m_sample; }
    QComboBox *dayChoice() const { return m_day; }

    // The values as the keys hold them, with their defaults while a key was never written.
    static bool askDeleteConfirmation();
    static bool warnOldBackup();
    static QString backupReminderDay();
    static QString noteFontName();
    static double noteFontSize();

private:
    void showSettings();
    void showSample();

    Settings::Notifier &m_settings;
    QCheckBox *m_askDelete = nullptr;
    QCheckBox *m_warnOldBackup = nullptr;
    QComboBox *m_font = nullptr;
    QSlider *m_size = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_sample = nullptr;
    QComboBox *m_day = nullptr;
};

// The settings window of `slot`, created when there is none, shown and brought to the front.
PreferencesDialog *showPreferencesWindow(QPointer<PreferencesDialog> &slot, Settings::Notifier &settings);
