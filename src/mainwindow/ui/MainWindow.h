#pragma once

#include <QMainWindow>

#include <functional>

class ContentView;
class LinkStore;
class Prompter;
class QMenu;

// A main window: its ContentView, the toolbar and the menu bar. Every main window is built on
// the one store; "Nouvelle fenêtre" opens another with its own filters and selection.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(LinkStore &store, Prompter *prompter = nullptr, QWidget *parent = nullptr);

    // Opens a new main window on `store`, deleted when closed.
    static MainWindow *openNew(LinkStore &store, Prompter *prompter = nullptr);

    // Runs on every main window at the end of its construction, for the application's own
    // menus (for example: window.menuBar()->addMenu(...)).
    using Decorator = std::function<void(MainWindow &window)>;
    static void setDecorator(Decorator decorator);

    ContentView *content() const { return m_content; }
    QMenu *fileMenu() const { return m_fileMenu; }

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
    Prompter *prompter() const;
    bool confirmQuitUnsaved();

    LinkStore &m_store;
    Prompter *m_prompter;
    ContentView *m_content;
    QMenu *m_fileMenu;
};
