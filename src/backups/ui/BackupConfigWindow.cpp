/*
 * Shows the automatic backup settings in a small window and applies each change at once, without a
 * confirm button. BackupService holds the real values: the controls write to it, and its change
 * signals bring the controls back in line through showStoreState. The opening function keeps at
 * most one window per pointer it is given, building it on first use and bringing it forward
 * afterwards.
 */
#include "backups/ui/BackupConfigWindow.h"

#include "backups/BackupService.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace
{

// Centres within the available area, which leaves out task bars and docks. With no screen at all
// the window stays where it is.
void centreOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace

BackupConfigWindow::BackupConfigWindow(BackupService &backups, Workspace &workspace, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_backups(backups)
    , m_workspace(workspace)
{
    setWindowTitle(QStringLiteral("Configuration sauvegarde"));
    setFixedSize(400, 230);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->addStretch(1);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(16);
    outer->addLayout(stack);
    outer->addStretch(1);

    m_enabled = new QCheckBox(QStringLiteral("Activer la sauvegarde automatique"));
    stack->addWidget(m_enabled, 0, Qt::AlignLeft);

    auto *intervalRow = new QHBoxLayout;
    auto *intervalLabel = new QLabel(QStringLiteral("Intervalle :"));
    m_interval = new QComboBox;
    for (AutoBackupInterval interval : kAllAutoBackupIntervals)
        m_interval->addItem(autoBackupIntervalLabel(interval));
    m_interval->setFixedWidth(260);
    intervalLabel->setBuddy(m_interval);
    intervalRow->addWidget(intervalLabel);
    intervalRow->addWidget(m_interval);
    intervalRow->addStretch(1);
    stack->addLayout(intervalRow);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    stack->addWidget(line);

    m_openFolder = new QPushButton(QStringLiteral("Ouvrir le dossier des sauvegardes"));
    stack->addWidget(m_openFolder, 0, Qt::AlignLeft);

    // Fills the controls before they are connected, so opening the window writes nothing to the
    // service.
    showStoreState();

    // Compares first, so a value the service already holds is not set again.
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_backups.autoBackupEnabled())
            m_backups.setAutoBackupEnabled(on);
    });
    // The combo box gives -1 when nothing is selected. Valid rows match kAllAutoBackupIntervals
    // because the items were added in that order, so the row number serves directly as the array
    // index.
    connect(m_interval, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= int(kAllAutoBackupIntervals.size()))
            return;
        const AutoBackupInterval chosen = kAllAutoBackupIntervals[size_t(index)];
        if (chosen != m_backups.autoBackupIntervalOption())
            m_backups.setAutoBackupIntervalOption(chosen);
    });
    connect(m_openFolder, &QPushButton::clicked, this, [this] { m_backups.openAutoBackupsFolder(m_workspace); });
    // The settings can also change elsewhere while the window is open.
    connect(&m_backups, &BackupService::autoBackupEnabledChanged, this, &BackupConfigWindow::showStoreState);
    connect(&m_backups, &BackupService::autoBackupIntervalOptionChanged, this, &BackupConfigWindow::showStoreState);
}

void BackupConfigWindow::showStoreState()
{
    // Both controls stay silent until the end of this method; otherwise showing the stored values
    // would run the handlers that store them.
    const QSignalBlocker blockSwitch(m_enabled);
    const QSignalBlocker blockChoice(m_interval);
    m_enabled->setChecked(m_backups.autoBackupEnabled());
    const auto *found = std::find(
        kAllAutoBackupIntervals.begin(), kAllAutoBackupIntervals.end(), m_backups.autoBackupIntervalOption());
    // The distance from the start of the array is the row: the third interval gives 2.
    m_interval->setCurrentIndex(static_cast<int>(found - kAllAutoBackupIntervals.begin()));
}

BackupConfigWindow *openBackupConfigWindow(
    QPointer<BackupConfigWindow> &window, BackupService &backups, Workspace &workspace)
{
    // QPointer turns null by itself when the window is destroyed, so a closed window is never
    // reused.
    if (!window) {
        // Created without a parent, so closing it is what frees it; the service must outlive it.
        window = new BackupConfigWindow(backups, workspace);
        // The slot lets go when the window closes; the next command builds a fresh one.
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The size has to be settled before centring, which works from the frame's dimensions.
        window->adjustSize();
        centreOnScreen(window);
    }
    // Runs for an existing window too, so repeating the command brings it back to the front.
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return window;
}
