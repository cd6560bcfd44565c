#include "mainwindow/ui/MainWindow.h"

#include "mainwindow/ui/ContentView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace
{

MainWindow::Decorator &sharedDecorator()
{
    static MainWindow::Decorator decorator;
    return decorator;
}

} // namespace

MainWindow::MainWindow(LinkStore &store, Prompter *prompter, QWidget *parent)
    : QMainWindow(parent)
    , m_store(store)
    , m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("Vorn"));
    setUnifiedTitleAndToolBarOnMac(true);
    resize(1040, 680);

    m_content = new ContentView(store, prompter, this);
    setCentralWidget(m_content);
    addToolBar(Qt::TopToolBarArea, m_content->toolBar());

    m_fileMenu = menuBar()->addMenu(QStringLiteral("&Fichier"));
    QAction *newWindow = m_fileMenu->addAction(QStringLiteral("Nouvelle fenêtre"));
    newWindow->setObjectName(QStringLiteral("newWindowAction"));
    newWindow->setShortcut(QKeySequence::New);
    connect(newWindow, &QAction::triggered, this, [this] { openNew(m_store, m_prompter); });
    m_fileMenu->addSeparator();
    QAction *quit = m_fileMenu->addAction(QStringLiteral("Quitter"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);

    if (sharedDecorator())
        sharedDecorator()(*this);
}

MainWindow *MainWindow::openNew(LinkStore &store, Prompter *prompter)
{
    auto *window = new MainWindow(store, prompter);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void MainWindow::setDecorator(Decorator decorator)
{
    sharedDecorator() = std::move(decorator);
}
