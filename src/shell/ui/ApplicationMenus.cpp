#include "shell/ui/ApplicationMenus.h"

#include "backups/ui/BackupConfigWindow.h"
#include "backups/ui/BackupHistoryView.h"
#include "categories/ui/CategoryManagerView.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "shell/ui/AboutWindow.h"
#include "shell/ui/PreferencesView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

void installApplicationMenus(QMenuBar *bar, LinkStore &store)
{
    LinkStore *storePointer = &store;

    // Each menu opens with Alt and its own letter (Alt+F is "&Fichier").
    QMenu *edit = bar->addMenu(QStringLiteral("&Édition"));
    QAction *preferences = edit->addAction(QStringLiteral("Préférences…"));
    preferences->setObjectName(QStringLiteral("preferencesAction"));
    preferences->setMenuRole(QAction::PreferencesRole);
    preferences->setShortcut(QKeySequence::Preferences);
    QObject::connect(
        preferences, &QAction::triggered, preferences, [storePointer] { showPreferencesWindow(storePointer); });

    // Vorn's own two commands carry no keyboard shortcut.
    QMenu *backup = bar->addMenu(QStringLiteral("&Sauvegarde"));
    QAction *configure = backup->addAction(QStringLiteral("Configuration sauvegarde…"));
    configure->setObjectName(QStringLiteral("backupConfigurationAction"));
    configure->setMenuRole(QAction::NoRole);
    QObject::connect(
        configure, &QAction::triggered, configure, [storePointer] { openBackupConfigWindow(*storePointer); });

    // Where the platform keeps its About item (the application menu on macOS, "Aide" elsewhere).
    QMenu *help = bar->addMenu(QStringLiteral("&Aide"));
    QAction *about = help->addAction(QStringLiteral("À propos de Vorn"));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, about, [] {
        AboutWindowController &controller = AboutWindowController::shared();
        controller.showWindow();
        QApplication::setActiveWindow(controller.window());
    });
}

void installShellWindows(ContentViewHooks &hooks, LinkStore &store)
{
    hooks.categoryManager
        = [](ContentView &view, LinkStore &shared) -> QDialog * { return new CategoryManagerView(shared, &view); };
    hooks.backupHistory
        = [](ContentView &view, LinkStore &shared) -> QDialog * { return new BackupHistoryView(shared, &view); };
    LinkStore *storePointer = &store;
    MainWindow::setDecorator(
        [storePointer](MainWindow &window) { installApplicationMenus(window.menuBar(), *storePointer); });
}
