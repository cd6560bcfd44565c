#include "shell/ui/SingleInstance.h"

#include "platform/Paths.h"
#include "records/DataFolder.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <algorithm>

namespace
{

constexpr char kAcknowledgement = '\x06';
// A hand-over carries a few paths; anything larger is not one of ours.
constexpr quint32 kMaxMessageSize = 1 << 20;
// Between two hand-over attempts to a holder that does not answer yet.
constexpr qint64 kRetryMs = 100;

QByteArray encodeMessage(const QStringList &arguments)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << arguments;
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed.setVersion(QDataStream::Qt_6_4);
    framed << quint32(payload.size());
    message.append(payload);
    return message;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(QDir::cleanPath(QDir(dataFolder).absolutePath()))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFilePath() const
{
    return QDir(m_dataFolder).filePath(DataLayout::lockFile);
}

QString SingleInstance::serverName(const QString &dataFolder)
{
    QString folder = QFileInfo(dataFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    const QString name = QStringLiteral("vorn-") + QString::fromLatin1(digest);
    // The per-user runtime folder keeps the socket private and independent of TMPDIR, which a
    // terminal and the desktop may set differently.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

SingleInstance::Outcome SingleInstance::start(const QStringList &arguments, int timeoutMs)
{
    QString error;
    if (!Paths::makePrivatePath(m_dataFolder, &error)) {
        m_error = error;
        return Outcome::failed;
    }
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // A running Vorn holds its lock for hours; only a dead holder (checked by process id) makes it stale.
    m_lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(timeoutMs);
    int lockWaitMs = 0;
    for (;;) {
        if (m_lock->tryLock(lockWaitMs))
            return Outcome::primary;
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("Impossible de verrouiller « %1 ».").arg(lockFilePath());
            return Outcome::failed;
        }
        if (handOver(arguments, int(qMax<qint64>(deadline.remainingTime(), 0))))
            return Outcome::handedOver;
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("Vorn est déjà ouvert sur ce dossier de données mais ne répond pas.");
            return Outcome::failed;
        }
        // The holder may still be starting (not listening yet), or may just have quit. Neither
        // has an event to wake on without an application object, so this stays a retry: the
        // lock's own wait (which tries again at its end) comes before the next hand-over.
        const qint64 remaining = deadline.remainingTime(); // -1: no deadline
        lockWaitMs = int(remaining < 0 ? kRetryMs : std::min(remaining, kRetryMs));
    }
}

bool SingleInstance::listen()
{
    if (!m_lock || !m_lock->isLocked()) {
        m_error = QStringLiteral("Le verrou du dossier de données n’est pas pris.");
        return false;
    }
    if (m_server && m_server->isListening())
        return true;
    const QString name = serverName(m_dataFolder);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        // We hold the lock, so a socket left behind belongs to an instance that crashed.
        QLocalServer::removeServer(name);
        if (!m_server->listen(name)) {
            m_error = QStringLiteral("Impossible d’écouter sur « %1 » : %2").arg(name, m_server->errorString());
            delete m_server;
            m_server = nullptr;
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::handOver(const QStringList &arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName(m_dataFolder));
    const QDeadlineTimer deadline(timeoutMs);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(encodeMessage(arguments));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kAcknowledgement;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        if (socket->bytesAvailable() > 0)
            readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_4);
    in.startTransaction();
    quint32 size = 0;
    in >> size;
    if (in.status() == QDataStream::Ok && size > kMaxMessageSize) {
        socket->abort();
        return;
    }
    QStringList arguments;
    in >> arguments;
    if (!in.commitTransaction())
        return; // incomplete: wait for the rest
    socket->putChar(kAcknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    // Delivered from the event loop, so a handler may open a modal dialog without holding up the
    // acknowledgement.
    QMetaObject::invokeMethod(
        this, [this, arguments] { emit argumentsReceived(arguments); }, Qt::QueuedConnection);
}
