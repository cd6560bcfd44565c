#pragma once

// What main makes once and hands to every window. Only the windows include it; it declares the
// services it names rather than including them, so that it ties no folder to another.

#include <QUuid>

#include <functional>
#include <utility>

class BackupService;
class HealthMarks;
class ContentView;
class EditingContext;
class FullTextService;
class LinkStore;
class SyncService;
class LongWorks;
class MainWindow;
class Prompter;
class QDialog;
class QWidget;
class Workspace;
namespace Settings
{
class Notifier;
}

// How the windows of other parts plug into the main window. Each factory is optional.
struct ContentViewHooks {
    // The detail pane of the selected fiche `id`, for the detail column. The view owns the
    // widget and replaces it when another fiche is selected; while the same fiche stays
    // selected the widget stays, so it follows the store's changes itself (look the fiche up
    // with store.item(id) on LinkStore::itemsChanged). Its close action is
    // view.closeDetail(); its edit action is view.setEditingContext(EditingContext::edit(item)).
    std::function<QWidget *(ContentView &view, const QUuid &id)> detail;

    // The edit sheet for `context`: a QDialog with `view` as parent, not yet shown. The view
    // opens it window-modal (open()), deletes it when it finishes and then clears the editing
    // context; a change of context to another identity replaces it with a fresh sheet.
    std::function<QDialog *(ContentView &view, const EditingContext &context)> editSheet;

    // The category manager and the backup history sheets, handled the same way.
    std::function<QDialog *(ContentView &view)> categoryManager;
    std::function<QDialog *(ContentView &view)> backupHistory;
};

// What every window of the application is built with. main makes the one instance and keeps
// it for the whole run; a test makes its own, with scripted seams. Nothing is found anywhere
// else: a window that needs a service gets it here, through its constructor.
// Build it with designated initialisers ({ .store = store, ... }): a service added here then
// fails to compile wherever it is not given, and the factories may be left out.
struct AppServices {
    LinkStore &store;
    // Keeps the store in step with a data folder that a sync engine writes too.
    SyncService &sync;
    BackupService &backups;
    // Every alert, question and file panel.
    Prompter &prompter;
    // The file manager, the browser and the applications that open files.
    Workspace &workspace;
    // The exports, restores and large copies, one at a time.
    LongWorks &longWorks;
    // Writes the user defaults and tells the windows of each change.
    Settings::Notifier &settings;
    // The fiches with a known problem from the last health check of the collection.
    HealthMarks &healthMarks;
    // The search in the documents' text.
    FullTextService &fullText;
    ContentViewHooks windows = {};
    // Runs on every main window at the end of its construction, for the application's own
    // menus (for example: window.menuBar()->addMenu(...)).
    std::function<void(MainWindow &window)> decorateMainWindow = {};

    // Runs `decorate` on every main window built from now on, after what decorateMainWindow
    // already does.
    void addMainWindowDecoration(std::function<void(MainWindow &window)> decorate)
    {
        decorateMainWindow
            = [before = std::move(decorateMainWindow), decorate = std::move(decorate)](MainWindow &window) {
                  if (before)
                      before(window);
                  decorate(window);
              };
    }
};
