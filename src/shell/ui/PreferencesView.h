#pragma once

#include <QDialog>

class LinkStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

// The content of the settings window: every control writes its user-defaults key at once and
// follows changes of the keys made elsewhere. A dialog, so that screen readers see a window
// rather than a bare panel, and Escape closes it.
class PreferencesView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreferencesView)

public:
    explicit PreferencesView(LinkStore *store = nullptr, QWidget *parent = nullptr);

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

    QCheckBox *m_askDelete = nullptr;
    QCheckBox *m_warnOldBackup = nullptr;
    QComboBox *m_font = nullptr;
    QSlider *m_size = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_sample = nullptr;
    QComboBox *m_day = nullptr;
};

// The single settings window, created on first use, shown and brought to the front.
QWidget *showPreferencesWindow(LinkStore *store);
