#pragma once

#include <QMainWindow>

class ContentView;
class LinkStore;
class Prompter;
class QMenu;
struct AppServices;

// A main window: its ContentView, the toolbar and the menu bar. Every main window is built on
// the one store; "Nouvelle fenêtre" opens another with its own filters and selection.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Ends its construction with services.decorateMainWindow, when set.
    explicit MainWindow(AppServices &services, QWidget *parent = nullptr);

    // Opens a new main window, deleted when closed.
    static MainWindow *openNew(AppServices &services);

    ContentView *content() const { return m_content; }
    // "Fichier": "Nouvelle fenêtre", a separator and "Quitter", where other parts add theirs.
    QMenu *fileMenu() const { return m_fileMenu; }
    // "Annuler" (Ctrl+Z) and "Rétablir" (Ctrl+Maj+Z), the store's undo and redo, their texts
    // naming the step; the window's own, so that a text field with the focus keeps its own.
    QAction *undoAction() const { return m_undoAction; }
    QAction *redoAction() const { return m_redoAction; }

    // The "Quitter" command: asks first when a backup or a copy is under way or changes are not
    // saved, then closes every window and ends the application.
    void quitApplication();
    // Whether quitting may go on: true without a long work under way nor unsaved changes, else
    // the user's answers. Once the user has agreed to everything, the long work is cancelled and
    // waited for.
    bool confirmQuit();

protected:
    // Closing the last main window quits, and asks like "Quitter" does.
    void closeEvent(QCloseEvent *event) override;

private:
    bool confirmQuitUnsaved();
    void refreshUndo();

    AppServices &m_services;
    LinkStore &m_store;
    Prompter &m_prompter;
    ContentView *m_content;
    QMenu *m_fileMenu = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
};
