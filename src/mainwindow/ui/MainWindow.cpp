#include "mainwindow/ui/MainWindow.h"

#include "mainwindow/ui/ContentView.h"
#include "platform/Prompter.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"
#include "wiring/AppServices.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>

#include <algorithm>

namespace
{

// Set while a confirmed quit closes the windows, so that none of them asks again.
bool quitConfirmed = false;

bool otherMainWindowVisible(const MainWindow *window)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
        [window](QWidget *w) { return w != window && w->isVisible() && qobject_cast<MainWindow *>(w); });
}

} // namespace

MainWindow::MainWindow(AppServices &services, QWidget *parent)
    : QMainWindow(parent)
    , m_services(services)
    , m_store(services.store)
    , m_prompter(services.prompter)
{
    setWindowTitle(QStringLiteral("Vorn"));
    setUnifiedTitleAndToolBarOnMac(true);
    resize(1040, 680);

    m_content = new ContentView(services, this);
    setCentralWidget(m_content);
    addToolBar(Qt::TopToolBarArea, m_content->toolBar());

    m_fileMenu = menuBar()->addMenu(QStringLiteral("&Fichier"));
    QMenu *fileMenu = m_fileMenu;
    QAction *newWindow = fileMenu->addAction(QStringLiteral("Nouvelle fenêtre"));
    newWindow->setObjectName(QStringLiteral("newWindowAction"));
    newWindow->setShortcut(QKeySequence::New);
    connect(newWindow, &QAction::triggered, this, [this] { openNew(m_services); });
    fileMenu->addSeparator();
    QAction *quit = fileMenu->addAction(QStringLiteral("Quitter"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    // Queued: the menu closes before the question comes up.
    connect(quit, &QAction::triggered, this, &MainWindow::quitApplication, Qt::QueuedConnection);

    // A text field with the focus takes Ctrl+Z for its own undo first (Qt asks it before the
    // window's shortcuts), as do the edit sheet and the notes, windows of their own.
    m_undoAction = new QAction(this);
    m_undoAction->setObjectName(QStringLiteral("undoAction"));
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_redoAction = new QAction(this);
    m_redoAction->setObjectName(QStringLiteral("redoAction"));
    // Ctrl+Maj+Z everywhere, beside the platform's own key where it has another.
    QList<QKeySequence> redoKeys { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z) };
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Redo)) {
        if (!redoKeys.contains(key))
            redoKeys.append(key);
    }
    m_redoAction->setShortcuts(redoKeys);
    addAction(m_undoAction);
    addAction(m_redoAction);
    connect(m_undoAction, &QAction::triggered, this, [this] { m_store.undo(); });
    connect(m_redoAction, &QAction::triggered, this, [this] { m_store.redo(); });
    connect(&m_store, &LinkStore::undoStateChanged, this, &MainWindow::refreshUndo);
    connect(&m_store, &LinkStore::loadingChanged, this, &MainWindow::refreshUndo);
    connect(&m_store, &LinkStore::undoLeftItems, this, [this](int count) {
        // Told once, by the window the command came from.
        if (!isActiveWindow())
            return;
        m_prompter.alert(Prompter::Style::information, QStringLiteral("Annulation incomplète"),
            count == 1 ? QStringLiteral("Une fiche changée depuis sur un autre appareil est restée telle quelle.")
                       : QStringLiteral("%1 fiches changées depuis sur un autre appareil sont restées telles quelles.")
                             .arg(count));
    });
    refreshUndo();

    if (services.decorateMainWindow)
        services.decorateMainWindow(*this);
}

MainWindow *MainWindow::openNew(AppServices &services)
{
    auto *window = new MainWindow(services);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void MainWindow::refreshUndo()
{
    m_undoAction->setText(m_store.undoText());
    m_undoAction->setEnabled(m_store.canUndo());
    m_redoAction->setText(m_store.redoText());
    m_redoAction->setEnabled(m_store.canRedo());
}

bool MainWindow::confirmQuit()
{
    const QPointer<LongWork> work = m_services.longWorks.current();
    // Its completion alert must not come on top of the questions.
    if (work)
        work->holdFinish(true);
    const auto goOn = [&work](bool agreed) {
        if (work && !agreed)
            work->holdFinish(false);
        return agreed;
    };
    if (work) {
        const int answer = m_prompter.ask(Prompter::Style::warning, work->texts().quitQuestion,
            work->texts().quitDetail, { QStringLiteral("Quitter"), QStringLiteral("Annuler") });
        if (answer != 0)
            return goOn(false);
    }
    if (!confirmQuitUnsaved())
        return goOn(false);
    // Only now: "Annuler" to the last question keeps the work going.
    if (work)
        work->stopForQuit();
    return true;
}

bool MainWindow::confirmQuitUnsaved()
{
    // Waits for the save under way; a failed one is tried once more first: the full disk or the
    // locked folder may have been dealt with since.
    if (m_store.flush())
        return true;
    const int answer = m_prompter.ask(Prompter::Style::warning, QStringLiteral("Quitter sans enregistrer ?"),
        QStringLiteral("Le fichier de données n’a pas pu être enregistré (%1). Les modifications faites depuis "
                       "seront perdues si vous quittez maintenant.")
            .arg(m_store.saveError().isEmpty()
                    ? QStringLiteral("une autre version du fichier est encore en cours de réception")
                    : m_store.saveError()),
        { QStringLiteral("Quitter"), QStringLiteral("Annuler") });
    return answer == 0;
}

void MainWindow::quitApplication()
{
    if (!confirmQuit())
        return;
    // QApplication::quit() closes the windows before it returns; they must not ask again.
    quitConfirmed = true;
    QApplication::quit();
    quitConfirmed = false;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // While another main window stays open nothing is lost: the application goes on.
    if (quitConfirmed || otherMainWindowVisible(this) || confirmQuit()) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
}
