#include "shell/ui/ApplicationMenus.h"

#include "backups/ui/BackupConfigWindow.h"
#include "shell/ui/AboutWindow.h"
#include "shell/ui/PreferencesView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

void installApplicationMenus(QMenuBar *bar, LinkStore &store, std::function<void()> newWindow)
{
    QMenu *file = bar->addMenu(QStringLiteral("Fichier"));
    if (newWindow) {
        QAction *open = file->addAction(QStringLiteral("Nouvelle fenêtre"));
        open->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
        QObject::connect(open, &QAction::triggered, open, [newWindow] { newWindow(); });
        file->addSeparator();
    }
    QAction *quit = file->addAction(QStringLiteral("Quitter"));
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence::Quit);
    QObject::connect(quit, &QAction::triggered, qApp, [] {
        QApplication::closeAllWindows();
        QApplication::quit();
    });

    QMenu *edit = bar->addMenu(QStringLiteral("Édition"));
    QAction *preferences = edit->addAction(QStringLiteral("Préférences…"));
    preferences->setMenuRole(QAction::PreferencesRole);
    preferences->setShortcut(QKeySequence::Preferences);
    LinkStore *storePointer = &store;
    QObject::connect(
        preferences, &QAction::triggered, preferences, [storePointer] { showPreferencesWindow(storePointer); });

    // Vorn's own two commands carry no keyboard shortcut.
    QMenu *backup = bar->addMenu(QStringLiteral("Sauvegarde"));
    QAction *configure = backup->addAction(QStringLiteral("Configuration sauvegarde…"));
    configure->setMenuRole(QAction::NoRole);
    QObject::connect(
        configure, &QAction::triggered, configure, [storePointer] { openBackupConfigWindow(*storePointer); });

    // Where the platform keeps its About item (the application menu on macOS, "Aide" elsewhere).
    QMenu *help = bar->addMenu(QStringLiteral("Aide"));
    QAction *about = help->addAction(QStringLiteral("À propos de Vorn"));
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, about, [] { AboutWindowController::shared().showWindow(); });
}
