#include "backups/BackupService.h"
#include "bookmarks/ui/BookmarkCommands.h"
#include "bookmarks/ui/BookmarkImportDialog.h"
#include "desktopsearch/ui/SearchProvider.h"
#include "detail/ui/DetailHooks.h"
#include "fulltext/ExtractionHelper.h"
#include "fulltext/FullTextService.h"
#include "health/HealthMarks.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Paths.h"
#include "platform/ProcessMemory.h"
#include "platform/Settings.h"
#include "platform/ui/DesktopWorkspace.h"
#include "platform/ui/FrenchTranslations.h"
#include "platform/ui/KeyboardContextMenus.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/QtPrompter.h"
#include "platform/ui/Resources.h"
#include "platform/ui/StartupPreload.h"
#include "records/DataFolder.h"
#include "records/LinkStore.h"
#include "shell/LaunchArguments.h"
#include "shell/ui/ApplicationMenus.h"
#include "shell/ui/CommandHandler.h"
#include "shell/ui/CommandProcess.h"
#include "shell/ui/LaunchHandler.h"
#include "shell/ui/SingleInstance.h"
#include "shell/ui/StartupReport.h"
#include "sync/DataFolderMove.h"
#include "sync/SyncService.h"
#include "wiring/AppServices.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    ProcessMemory::returnLargeBlocksOnFree();
    // The document reader of the full-text index, in a process of its own: no window, no lock.
    // It reads documents until the end of its input, then ends at once, without tearing anything down.
    if (ExtractionHelper::isHelperCommandLine(argc, argv))
        std::_Exit(ExtractionHelper::run());

    // The desktop's search, started by D-Bus: it answers queries and opens no window.
    if (SearchProviderProcess::isProviderCommandLine(argc, argv))
        return SearchProviderProcess::run(argc, argv);

    LaunchArguments launch;
    if (const std::optional<int> status = launch.answerWithoutWindow(argc, argv))
        return *status;
    // The commands for scripts and the terminal open no window.
    if (launch.command())
        return runCommand(*launch.command(), argc, argv);

    // Before the store touches the data file: a second Vorn on the same folder hands over and exits,
    // without opening the display.
    SingleInstance instance(DataFolder(Paths::applicationSupportDirectory()).vornFolder());
    QStringList handedOver;
    if (!launch.backupFile().isEmpty())
        handedOver.append(launch.backupFile());
    if (!launch.link().isEmpty())
        handedOver.append(launch.link());
    if (!launch.itemToShow().isNull())
        handedOver << QStringLiteral("--show-item") << uuidText(launch.itemToShow());
    switch (instance.start(handedOver)) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "vorn: %s\n", instance.errorString().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }

    // Under the lock, and first: the data file is read and decoded on a worker thread while
    // the application and its window are built. The store refuses every change until the
    // fiches are in; it takes them once the event loop runs.
    // The data folders are where the user put them (a synchronised folder, say), by default
    // in the application-support directory.
    // A data-folder move a kill cut off is ended first, the way the choice kept says.
    DataFolderMove::finishInterrupted(Settings::dataRoot());
    LinkStore store(Settings::dataRoot());
    store.startLoading();

    QApplication app(argc, argv);
    StartupReport::installIfAsked(app, store);
    // The interface is French whatever the desktop's language, Qt's own buttons and panels too;
    // first, so that no window or dialog is built before.
    installFrenchTranslations(app);
    installKeyboardContextMenus(app);
    const StartupPreload startupPreload;
    QApplication::setOrganizationName(QStringLiteral("Vorn"));
    QApplication::setApplicationName(QStringLiteral("Vorn"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vorn"));
    QApplication::setApplicationVersion(QStringLiteral(VORN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VORN_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VORN_APP_ID), Resources::applicationIcon()));

    if (!instance.listen())
        std::fprintf(stderr, "vorn: %s\n", instance.errorString().toLocal8Bit().constData());

    QtPrompter prompter;
    DesktopWorkspace workspace;
    // Alerts and panels sit on the active window or sheet; while another program has the focus,
    // on the main window last used.
    QObject::connect(&app, &QApplication::focusChanged, &app, [&prompter](QWidget *, QWidget *now) {
        if (now && qobject_cast<MainWindow *>(now->window()))
            prompter.setParent(now->window());
    });

    // Another machine can write the same folder through a sync engine; the watcher waits for
    // the fiches before it compares anything.
    SyncService sync(store);
    BackupService backups(store);
    // A received version that deletes many fiches is preceded by a snapshot of them.
    backups.watchForLosses(sync);
    FullTextService fullText(store);

    // Everything the windows use, made here and handed to each through its constructor.
    LongWorks longWorks;
    Settings::Notifier settings;
    HealthMarks healthMarks(store);
    AppServices services { .store = store,
        .sync = sync,
        .backups = backups,
        .prompter = prompter,
        .workspace = workspace,
        .longWorks = longWorks,
        .settings = settings,
        .healthMarks = healthMarks,
        .fullText = fullText };
    DetailHooks::install(services.windows);
    ShellWindows shellWindows(services);
    BookmarkCommands bookmarkCommands(store, prompter, longWorks, &BookmarkImportDialog::ask);
    addBookmarkCommands(services, bookmarkCommands);

    MainWindow *first = MainWindow::openNew(services);
    prompter.setParent(first);

    // An archive opened from the file manager goes through the restore confirmation, once the
    // window is up; later starts hand theirs over through the single instance.
    LaunchHandler launchHandler(services);
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &launchHandler, &LaunchHandler::handle);
    // Later commands' adds and backups go through this store.
    CommandHandler commandHandler(services);
    QObject::connect(&instance, &SingleInstance::commandReceived, &commandHandler, &CommandHandler::handle);
    if (!handedOver.isEmpty())
        QTimer::singleShot(0, &launchHandler, [&launchHandler, handedOver] { launchHandler.handle(handedOver); });

    return app.exec();
}
