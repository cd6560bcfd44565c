#include "shell/ui/ApplicationMenus.h"

#include "backups/ui/BackupConfigWindow.h"
#include "backups/ui/BackupHistoryDialog.h"
#include "categories/ui/CategoryManagerDialog.h"
#include "mainwindow/ui/AppServices.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "shell/ui/AboutWindow.h"
#include "shell/ui/PreferencesDialog.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

ShellWindows::ShellWindows(AppServices &services)
    : m_services(services)
    , m_about(std::make_unique<AboutWindowController>(services.workspace))
{
    services.windows.categoryManager = [](ContentView &view) -> QDialog * {
        return new CategoryManagerDialog(view.store(), view.services().prompter, &view);
    };
    services.windows.backupHistory = [](ContentView &view) -> QDialog * {
        return new BackupHistoryDialog(view.services().backups, view.services().workspace, &view);
    };
    services.decorateMainWindow = [this](MainWindow &window) { installMenus(window.menuBar()); };
}

ShellWindows::~ShellWindows()
{
    delete m_preferences;
    delete m_backupConfiguration;
}

PreferencesDialog *ShellWindows::preferences() const
{
    return m_preferences;
}

BackupConfigWindow *ShellWindows::backupConfiguration() const
{
    return m_backupConfiguration;
}

void ShellWindows::showPreferences()
{
    showPreferencesWindow(m_preferences, m_services.settings, m_services.store, m_services.prompter);
}

void ShellWindows::showBackupConfiguration()
{
    openBackupConfigWindow(m_backupConfiguration, m_services.backups, m_services.workspace);
}

void ShellWindows::showAbout()
{
    m_about->showWindow();
    QApplication::setActiveWindow(m_about->window());
}

void ShellWindows::installMenus(QMenuBar *bar)
{
    // Each menu opens with Alt and its own letter (Alt+F is "&Fichier").
    QMenu *edit = bar->addMenu(QStringLiteral("&Édition"));
    QAction *preferences = edit->addAction(QStringLiteral("Préférences…"));
    preferences->setObjectName(QStringLiteral("preferencesAction"));
    preferences->setMenuRole(QAction::PreferencesRole);
    preferences->setShortcut(QKeySequence::Preferences);
    QObject::connect(preferences, &QAction::triggered, preferences, [this] { showPreferences(); });

    // Vorn's own two commands carry no keyboard shortcut.
    QMenu *backup = bar->addMenu(QStringLiteral("&Sauvegarde"));
    QAction *configure = backup->addAction(QStringLiteral("Configuration sauvegarde…"));
    configure->setObjectName(QStringLiteral("backupConfigurationAction"));
    configure->setMenuRole(QAction::NoRole);
    QObject::connect(configure, &QAction::triggered, configure, [this] { showBackupConfiguration(); });

    // Where the platform keeps its About item (the application menu on macOS, "Aide" elsewhere).
    QMenu *help = bar->addMenu(QStringLiteral("&Aide"));
    QAction *about = help->addAction(QStringLiteral("À propos de Vorn"));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, about, [this] { showAbout(); });
}
