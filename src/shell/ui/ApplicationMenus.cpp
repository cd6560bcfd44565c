/*
 * Ties the application's secondary windows to the menus of its main windows. The constructor gives
 * the services two dialog factories and a decoration which, for a main window, installs the menus
 * and then places that window's own favourite, undo and redo actions in "Édition". The menu
 * actions lead to the show methods, whose windows belong to this object and not to one main
 * window. The health check and the trash stay closed while the store is loading. The decoration
 * and the actions keep a bare pointer to this object, so it has to outlive their use.
 */
#include "shell/ui/ApplicationMenus.h"

#include "backups/ui/BackupConfigWindow.h"
#include "backups/ui/BackupHistoryDialog.h"
#include "bookmarks/ui/BookmarkCommands.h"
#include "categories/ui/CategoryManagerDialog.h"
#include "health/ui/HealthCheckWindow.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "records/LinkStore.h"
#include "shell/ui/AboutWindow.h"
#include "shell/ui/PreferencesDialog.h"
#include "wiring/AppServices.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

ShellWindows::ShellWindows(AppServices &services)
    : m_services(services)
    , m_about(std::make_unique<AboutWindowController>(services.workspace))
{
    // The two factories capture nothing: what a dialog needs comes from the view. The view is also
    // its parent, so the dialog is destroyed with it at the latest.
    services.windows.categoryManager = [](ContentView &view) -> QDialog * {
        return new CategoryManagerDialog(view.store(), view.services().prompter, &view);
    };
    services.windows.backupHistory = [](ContentView &view) -> QDialog * {
        return new BackupHistoryDialog(view.services().backups, view.services().workspace, &view);
    };
    services.addMainWindowDecoration([this](MainWindow &window) {
        // Has to come first, since it creates the "editMenu" looked up next.
        installMenus(window.menuBar());
        // The selected fiche's own command, first in "Édition".
        QMenu *edit = window.menuBar()->findChild<QMenu *>(QStringLiteral("editMenu"));
        if (edit && window.content()) {
            // value(0) gives null for an empty menu, and inserting before null appends. Here
            // "Préférences…" comes first, so the menu becomes favourite, separator,
            // "Préférences…".
            QAction *first = edit->actions().value(0);
            edit->insertAction(first, window.content()->favoriteAction());
            edit->insertSeparator(first);
        }
        // Undo and redo above everything.
        if (edit) {
            // Read again because the first action may now be the favourite one. The menu then
            // reads undo, redo, separator, favourite, separator, "Préférences…".
            QAction *first = edit->actions().value(0);
            edit->insertAction(first, window.undoAction());
            edit->insertAction(first, window.redoAction());
            edit->insertSeparator(first);
        }
    });
}

ShellWindows::~ShellWindows()
{
    // Deleting null does nothing, so a window that was not opened needs no test. The About
    // controller goes with its unique_ptr.
    delete m_preferences;
    delete m_backupConfiguration;
    delete m_healthCheck;
    delete m_trash;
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
    showPreferencesWindow(m_preferences, m_services.settings, m_services.sync, m_services.prompter);
}

void ShellWindows::showBackupConfiguration()
{
    openBackupConfigWindow(m_backupConfiguration, m_services.backups, m_services.workspace);
}

void ShellWindows::showAbout()
{
    m_about->showWindow();
    // showWindow() only asks the window system for activation; this makes Qt count the window as
    // active without waiting for the answer.
    QApplication::setActiveWindow(m_about->window());
}

void ShellWindows::showHealthCheck()
{
    // The menu entry is disabled under the same condition; testing here as well covers a call that
    // does not come through it.
    if (m_services.store.isLoading())
        return;
    if (!m_healthCheck) {
        // "Afficher" selects the fiche in the main window last active, or any open one.
        const auto showItem = [this](const QUuid &id) {
            // When the health check window is itself the active one, the cast gives null and the
            // search below takes over.
            MainWindow *target = qobject_cast<MainWindow *>(QApplication::activeWindow());
            if (!target) {
                const QWidgetList windows = QApplication::topLevelWidgets();
                for (QWidget *w : windows) {
                    // Hidden main windows are passed over, so that the selection lands where the
                    // user can see it.
                    if (auto *main = qobject_cast<MainWindow *>(w); main && main->isVisible()) {
                        target = main;
                        break;
                    }
                }
            }
            // With no main window visible, a new one is opened to hold the selection.
            if (!target)
                target = MainWindow::openNew(m_services);
            target->content()->setSelectedItemID(id);
            target->raise();
            target->activateWindow();
        };
        m_healthCheck = new HealthCheckWindow(
            m_services.store, m_services.healthMarks, m_services.prompter, m_services.workspace, showItem);
        // Closing destroys this window, unlike the About window, which is only hidden. The pointer
        // must read as null afterwards for the test above to build a new one.
        m_healthCheck->setAttribute(Qt::WA_DeleteOnClose);
        // Changing the flags hides a widget, so this stays before show(). The set given leaves a
        // title bar with a close button, without minimise or maximise.
        m_healthCheck->setWindowFlags(
            Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }
    m_healthCheck->show();
    m_healthCheck->raise();
    m_healthCheck->activateWindow();
}

void ShellWindows::showTrash()
{
    if (m_services.store.isLoading())
        return;
    showTrashWindow(m_trash, m_services.store, m_services.prompter);
}

// Takes the bar's first entry for "Fichier", by position and not by name, so the main window's own
// menu must already be there. On an empty bar the two collection commands are left out and the
// other menus are still added.
void ShellWindows::installMenus(QMenuBar *bar)
{
    // Into the main window's own "Fichier" menu, above its last part ("Quitter").
    if (QMenu *file = bar->actions().isEmpty() ? nullptr : bar->actions().first()->menu()) {
        auto *check = new QAction(QStringLiteral("Vérifier la collection…"), file);
        check->setObjectName(QStringLiteral("healthCheckAction"));
        check->setMenuRole(QAction::NoRole);
        // Ends up as the last separator, so both commands land just above it, the check before the
        // trash. Without a separator it stays null and they are appended.
        QAction *before = nullptr;
        for (QAction *action : file->actions()) {
            if (action->isSeparator())
                before = action;
        }
        file->insertAction(before, check);
        QObject::connect(check, &QAction::triggered, check, [this] { showHealthCheck(); });
        auto *trash = new QAction(QStringLiteral("Corbeille…"), file);
        trash->setObjectName(QStringLiteral("trashAction"));
        trash->setMenuRole(QAction::NoRole);
        file->insertAction(before, trash);
        QObject::connect(trash, &QAction::triggered, trash, [this] { showTrash(); });
        // Until the fiches are in, every copy would read as one no fiche names, and the trash
        // is not known.
        const auto refresh = [check, trash, this] {
            check->setEnabled(!m_services.store.isLoading());
            trash->setEnabled(!m_services.store.isLoading());
        };
        // The action is the context object: when it goes with its menu, the connection ends, and
        // refresh no longer touches the two actions although the store may live on.
        QObject::connect(&m_services.store, &LinkStore::loadingChanged, check, refresh);
        // The signal reports changes only, so the state at the time the menu is built is set here.
        refresh();
    }

    // Each menu opens with Alt and its own letter (Alt+F is "&Fichier").
    QMenu *edit = bar->addMenu(QStringLiteral("&Édition"));
    // The constructor's decoration finds the menu by this name.
    edit->setObjectName(QStringLiteral("editMenu"));
    QAction *preferences = edit->addAction(QStringLiteral("Préférences…"));
    preferences->setObjectName(QStringLiteral("preferencesAction"));
    preferences->setMenuRole(QAction::PreferencesRole);
    // The platform's own key where it has one; Ctrl+, elsewhere, as most desktops' programs do.
    const QKeySequence platformKey(QKeySequence::Preferences);
    preferences->setShortcut(platformKey.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Comma) : platformKey);
    QObject::connect(preferences, &QAction::triggered, preferences, [this] { showPreferences(); });

    // Vorn's own two commands carry no keyboard shortcut.
    QMenu *backup = bar->addMenu(QStringLiteral("&Sauvegarde"));
    QAction *configure = backup->addAction(QStringLiteral("Configuration sauvegarde…"));
    configure->setObjectName(QStringLiteral("backupConfigurationAction"));
    // On macOS, Qt moves an action whose text looks like "config" into the application menu as the
    // preferences; NoRole keeps this one here.
    configure->setMenuRole(QAction::NoRole);
    QObject::connect(configure, &QAction::triggered, configure, [this] { showBackupConfiguration(); });

    // Where the platform keeps its About item (the application menu on macOS, "Aide" elsewhere).
    QMenu *help = bar->addMenu(QStringLiteral("&Aide"));
    QAction *about = help->addAction(QStringLiteral("À propos de Vorn"));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, about, [this] { showAbout(); });
}

void addBookmarkCommands(AppServices &services, BookmarkCommands &commands)
{
    // The lambda keeps a reference, so `commands` must live as long as main windows can still be
    // decorated.
    services.addMainWindowDecoration(
        [&commands](MainWindow &window) { commands.addMenuCommands(window.fileMenu(), window.centralWidget()); });
}
