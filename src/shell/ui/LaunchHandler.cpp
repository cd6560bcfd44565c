/*
 * Turns the arguments of a start into actions on a main window. handle() first brings a window
 * forward, then parses, and goes on to a link, an item to show and a backup to restore, in that
 * order. Work that cannot happen yet is put off in two ways: links and items wait for the store's
 * loadingChanged signal, while restores queue in m_waiting and are retried by a timer as long as a
 * modal dialog is open. Each deferred step looks for the window again when it runs, because the
 * earlier one may have been closed meanwhile.
 */
#include "shell/ui/LaunchHandler.h"

#include "commands/VornLink.h"
#include "mainwindow/EditingContext.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Console.h"
#include "platform/Prompter.h"
#include "records/LinkStore.h"
#include "shell/LaunchArguments.h"
#include "wiring/AppServices.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

#include <utility>

namespace
{

// How often a restore request waiting for an open dialog looks again.
constexpr int kModalRetryMs = 250;

// show() alone leaves a minimized window minimized, hence showNormal() first.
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
    // Single shot, so the timer runs only while something waits: offerRestore() starts it again
    // whenever it still finds a dialog.
    m_retry.setSingleShot(true);
    m_retry.setInterval(kModalRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &LaunchHandler::offerWaiting);
}

MainWindow *LaunchHandler::currentMainWindow()
{
    // The cast fails when a dialog is the active window, and there is no active window while
    // another application has the focus; both cases fall through to the first visible main window.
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
    // Raised after the main window, which could otherwise cover the dialog that is blocking its
    // input.
    if (QWidget *modal = QApplication::activeModalWidget())
        bringToFront(modal);

    // Whatever another process sends is checked like a command line of our own.
    LaunchArguments launch;
    // The parser expects a program name first, so one is put in front. An outcome other than run
    // leaves the window in front and does nothing more.
    if (launch.parse(QStringList { QStringLiteral("vorn") } + arguments) != LaunchArguments::Action::run)
        return;
    if (!launch.link().isEmpty())
        followLink(launch.link());
    if (!launch.itemToShow().isNull())
        showItem(launch.itemToShow());
    if (!launch.backupFile().isEmpty())
        offerRestore(launch.backupFile());
}

void LaunchHandler::showItem(const QUuid &id)
{
    LinkStore &store = m_services.store;
    if (store.isLoading()) {
        // Once the store has loaded, showItem() calls itself and takes the direct path below. The
        // connection is dropped first, so a later reload does not select the item again.
        auto waiting = std::make_shared<QMetaObject::Connection>();
        *waiting = connect(&store, &LinkStore::loadingChanged, this, [this, &store, waiting, id] {
            if (store.isLoading())
                return;
            disconnect(*waiting);
            showItem(id);
        });
        return;
    }
    // An identifier can only be judged once loading is over; one that matches no item is ignored
    // without a message.
    if (!store.item(id))
        return;
    MainWindow *window = currentMainWindow();
    if (!window)
        window = MainWindow::openNew(m_services);
    bringToFront(window);
    // Its detail shows even when the list's filters hide it.
    window->content()->setSelectedItemID(id);
}

QString LaunchHandler::linkRefusedTitle()
{
    return QStringLiteral("Lien refusé");
}

void LaunchHandler::followLink(const QString &link)
{
    const VornLink::Parsed parsed = VornLink::parse(link);
    if (!parsed.request) {
        refuseLink(parsed.refusal);
        return;
    }
    // One sheet at a time: a page that opens links by the hundred gets one sheet.
    bool editing = m_linkWaiting || QApplication::activeModalWidget();
    // Every main window is searched, not just the current one, since a sheet may be open in a
    // window behind it.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *window = qobject_cast<MainWindow *>(w); window && window->content()->editSheet())
            editing = true;
    }
    if (editing) {
        refuseLink(QStringLiteral("Une fiche est déjà en cours de saisie : terminez-la avant d’en ajouter une autre."));
        return;
    }
    LinkStore &store = m_services.store;
    if (!store.isLoading()) {
        openAddSheet(parsed.request->address, parsed.request->title);
        return;
    }
    // Opened at start: the sheet waits for the fiches.
    m_linkWaiting = true;
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting = connect(&store, &LinkStore::loadingChanged, this, [this, &store, waiting, request = *parsed.request] {
        if (store.isLoading())
            return;
        disconnect(*waiting);
        // Reset before the sheet opens; left set, it would have every later link refused. While it
        // is set, a second link arriving during loading is refused even though no sheet is visible
        // yet.
        m_linkWaiting = false;
        openAddSheet(request.address, request.title);
    });
}

void LaunchHandler::openAddSheet(const QString &address, const QString &title)
{
    MainWindow *window = currentMainWindow();
    if (!window)
        window = MainWindow::openNew(m_services);
    bringToFront(window);
    // The link only fills a draft handed to the window's editing context; the store is not touched
    // here.
    LinkItem draft;
    draft.title = title;
    draft.path = address;
    draft.kind = LinkKind::url;
    window->content()->setEditingContext(EditingContext::makeNew(std::move(draft)));
}

void LaunchHandler::refuseLink(const QString &why)
{
    Console::log(QStringLiteral("⚠️ Lien vorn: refusé :"), why);
    if (m_refusalShown)
        return;
    // Set around the alert because other links can arrive while it is up. With three refused links
    // in a row, the first shows the alert and the next two are logged, as long as it stays open.
    m_refusalShown = true;
    m_services.prompter.alert(Prompter::Style::warning, linkRefusedTitle(), why);
    m_refusalShown = false;
}

void LaunchHandler::offerRestore(const QString &archivePath)
{
    // A dialog or sheet already open finishes first: a restore under a half-done edit or
    // another restore would pull the data from under it.
    if (QApplication::activeModalWidget()) {
        m_waiting.append(archivePath);
        // Starting a running timer restarts its interval, so several queued archives share one
        // retry, 250 ms after the last was added.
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
    // Loops over a list already taken out of m_waiting, because offerRestore() may append to that
    // member during the loop. With A and B waiting, if A's dialog is still open when B's turn
    // comes, B goes back into the emptied queue for the next retry.
    for (const QString &archivePath : waiting)
        offerRestore(archivePath);
}
