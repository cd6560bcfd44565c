/*
 * Hands links, files and folders to the desktop, trying the platform's own way to select an item
 * before it settles for opening the parent folder.
 */
#include "platform/ui/DesktopWorkspace.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#if defined(VORN_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#endif

bool DesktopWorkspace::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::reveal(const QString &path)
{
    // Another process resolves the path, and its working directory may differ from ours.
    const QString absolute = QFileInfo(path).absoluteFilePath();
#if defined(Q_OS_MACOS)
    // Success means that the command started, not that it found the item.
    if (QProcess::startDetached(QStringLiteral("open"), { QStringLiteral("-R"), absolute }))
        return;
#elif defined(Q_OS_WIN)
    if (QProcess::startDetached(
            QStringLiteral("explorer"), { QStringLiteral("/select,") + QDir::toNativeSeparators(absolute) }))
        return;
#elif defined(VORN_HAVE_DBUS)
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(absolute).toString() } << QString();
    // Blocks the caller for up to three seconds; an error or a timeout is no ReplyMessage and
    // falls through to the folder.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
#endif
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(absolute).absolutePath()));
}
