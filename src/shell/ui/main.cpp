#include "records/LinkStore.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vorn"));
    QApplication::setApplicationName(QStringLiteral("Vorn"));
    QApplication::setApplicationVersion(QStringLiteral(VORN_VERSION));

    LinkStore store;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vorn"));
    window.resize(1000, 650);
    window.show();
    return app.exec();
}
