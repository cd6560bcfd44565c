#include "platform/Paths.h"
#include "records/LinkStore.h"
#include "shell/LaunchArguments.h"
#include "shell/ui/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>

#include <cstdio>

int main(int argc, char *argv[])
{
    LaunchArguments launch;
    if (const std::optional<int> status = launch.answerWithoutWindow(argc, argv))
        return *status;

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vorn"));
    QApplication::setApplicationName(QStringLiteral("Vorn"));
    QApplication::setApplicationVersion(QStringLiteral(VORN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VORN_APP_ID));

    // Before the store touches the data file: a second Vorn on the same folder hands over and exits.
    SingleInstance instance(QDir(Paths::applicationSupportDirectory()).filePath(QStringLiteral("Vorn")));
    switch (instance.start(launch.backupFile().isEmpty() ? QStringList() : QStringList{launch.backupFile()})) {
    case SingleInstance::Outcome::handedOver:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "vorn: %s\n", instance.errorString().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }

    LinkStore store;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vorn"));
    window.resize(1000, 650);
    window.show();
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &window, [&window] {
        window.raise();
        window.activateWindow();
    });
    return app.exec();
}
