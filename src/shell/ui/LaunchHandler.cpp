#include "shell/ui/LaunchHandler.h"

#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "shell/LaunchArguments.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace
{

// How often a restore request waiting for an open dialog looks again.
constexpr int kModalRetryMs = 250;

void bringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

LaunchHandler::LaunchHandler(LinkStore &store, Prompter *prompter, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_prompter(prompter)
{
}

MainWindow *LaunchHandler::currentMainWindow()
{
    if (auto *active = qobject_cast<MainWindow *>(QApplication::activeWindow()))
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *window = qobject_cast<MainWindow *>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}

void LaunchHandler::handle(const QStringList &arguments)
{
    MainWindow *window = currentMainWindow();
    if (!window)
        window = MainWindow::openNew(m_store, m_prompter);
    bringToFront(window);
    if (QWidget *modal = QApplication::activeModalWidget())
        bringToFront(modal);

    // Whatever another process sends is checked like a command line of our own.
    LaunchArguments launch;
    if (launch.parse(QStringList { QStringLiteral("vorn") } + arguments) != LaunchArguments::Action::run)
        return;
    if (!launch.backupFile().isEmpty())
        offerRestore(launch.backupFile());
}

void LaunchHandler::offerRestore(const QString &archivePath)
{
    // A dialog or sheet already open finishes first: a restore under a half-done edit or
    // another restore would pull the data from under it.
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(kModalRetryMs, this, [this, archivePath] { offerRestore(archivePath); });
        return;
    }
    MainWindow *window = currentMainWindow();
    if (!window)
        window = MainWindow::openNew(m_store, m_prompter);
    bringToFront(window);
    window->content()->restoreBackupFrom(archivePath);
}
