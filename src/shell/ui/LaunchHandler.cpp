#include "shell/ui/LaunchHandler.h"

#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "shell/LaunchArguments.h"
#include "wiring/AppServices.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <utility>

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

LaunchHandler::LaunchHandler(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kModalRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &LaunchHandler::offerWaiting);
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
        window = MainWindow::openNew(m_services);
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
        m_waiting.append(archivePath);
        m_retry.start();
        return;
    }
    MainWindow *window = currentMainWindow();
    if (!window)
        window = MainWindow::openNew(m_services);
    bringToFront(window);
    window->content()->restoreBackupFrom(archivePath);
}

void LaunchHandler::offerWaiting()
{
    // In turn: the first confirmation is itself a dialog, which the next one waits for.
    const QStringList waiting = std::exchange(m_waiting, {});
    for (const QString &archivePath : waiting)
        offerRestore(archivePath);
}
