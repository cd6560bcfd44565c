#include "backups/BackupService.h"
#include "detail/ui/DetailHooks.h"
#include "mainwindow/ui/AppServices.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/DesktopWorkspace.h"
#include "platform/ui/FrenchTranslations.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/QtPrompter.h"
#include "platform/ui/Resources.h"
#include "platform/ui/StartupPreload.h"
#include "records/DataFileWatcher.h"
#include "records/LinkStore.h"
#include "shell/LaunchArguments.h"
#include "shell/ui/ApplicationMenus.h"
#include "shell/ui/LaunchHandler.h"
#include "shell/ui/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    LaunchArguments launch;
    if (const std::optional<int> status = launch.answerWithoutWindow(argc, argv))
        return *status;

    // Before the store touches the data file: a second Vorn on the same folder hands over and exits,
    // without opening the display.
    SingleInstance instance(QDir(Paths::applicationSupportDirectory()).filePath(QStringLiteral("Vorn")));
    switch (instance.start(launch.backupFile().isEmpty() ? QStringList() : QStringList { launch.backupFile() })) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "vorn: %s\n", instance.errorString().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }

    QApplication app(argc, argv);
    // The interface is French whatever the desktop's language, Qt's own buttons and panels too;
    // first, so that no window or dialog is built before.
    installFrenchTranslations(app);
    // Meanwhile the store loads the data file.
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

    // The data folders where the user put them (a synchronised folder, say), by default the
    // application-support directory.
    LinkStore store(Settings::dataRoot());
    store.load();
    // Another machine can write the same folder through a sync engine.
    DataFileWatcher watcher(store);
    BackupService backups(store);

    // Everything the windows use, made here and handed to each through its constructor.
    LongWorks longWorks;
    Settings::Notifier settings;
    AppServices services { store, backups, prompter, workspace, longWorks, settings, {}, {} };
    DetailHooks::install(services.windows);
    ShellWindows shellWindows(services);

    MainWindow *first = MainWindow::openNew(services);
    prompter.setParent(first);

    // An archive opened from the file manager goes through the restore confirmation, once the
    // window is up; later starts hand theirs over through the single instance.
    LaunchHandler launchHandler(services);
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &launchHandler, &LaunchHandler::handle);
    if (!launch.backupFile().isEmpty())
        QTimer::singleShot(
            0, &launchHandler, [&launchHandler, file = launch.backupFile()] { launchHandler.handle({ file }); });

    return app.exec();
}
