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
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace
{

constexpr char kAcknowledgement = '\x06';
// A hand-over carries a few paths; anything larger is not one of ours.
constexpr quint32 kMaxMessageSize = 1 << 20;
// Between two hand-over attempts to a holder that does not answer yet.
constexpr qint64 kRetryMs = 100;

// What a message asks: a start's arguments, acknowledged at once, or a command, answered with
// its reply once done.
enum MessageKind : quint8 { kHandOver = 0, kCommand = 1 };

QByteArray frame(const QByteArray &payload)
{
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed.setVersion(QDataStream::Qt_6_4);
    framed << quint32(payload.size());
    message.append(payload);
    return message;
}

QByteArray encodeMessage(MessageKind kind, const QStringList &arguments)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << quint8(kind) << arguments;
    return frame(payload);
}

QByteArray encodeReply(const CommandReply &reply)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(reply.exitCode) << reply.out << reply.err;
    return frame(payload);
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
    return run(arguments, timeoutMs, std::nullopt);
}

SingleInstance::Outcome SingleInstance::startCommand(const QStringList &arguments, int timeoutMs, int replyTimeoutMs)
{
    return run(arguments, timeoutMs, replyTimeoutMs);
}

SingleInstance::Outcome SingleInstance::run(
    const QStringList &arguments, int timeoutMs, std::optional<int> replyTimeoutMs)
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
        switch (handOver(arguments, int(qMax<qint64>(deadline.remainingTime(), 0)), replyTimeoutMs)) {
        case Delivery::delivered:
            return Outcome::handedOver;
        case Delivery::lost:
            // Sent, perhaps done: sending it again could do it twice.
            m_error = QStringLiteral("Vorn a reçu la commande mais n’a pas répondu ; elle a peut-être été faite.");
            return Outcome::failed;
        case Delivery::unreachable:
            break;
        }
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

SingleInstance::Delivery SingleInstance::handOver(
    const QStringList &arguments, int timeoutMs, std::optional<int> replyTimeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName(m_dataFolder));
    const QDeadlineTimer deadline(timeoutMs);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return Delivery::unreachable;
    socket.write(encodeMessage(replyTimeoutMs ? kCommand : kHandOver, arguments));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1))))
            return Delivery::unreachable;
    }
    // From here on the holder may have taken it.
    const QDeadlineTimer answerDeadline(replyTimeoutMs ? *replyTimeoutMs : timeoutMs);
    const auto waitFor = [&socket, &answerDeadline](qint64 bytes) {
        while (socket.bytesAvailable() < bytes) {
            if (!socket.waitForReadyRead(int(qMax<qint64>(answerDeadline.remainingTime(), 1))))
                return false;
        }
        return true;
    };
    if (!waitFor(1))
        return replyTimeoutMs ? Delivery::lost : Delivery::unreachable;
    char answer = 0;
    if (!socket.getChar(&answer) || answer != kAcknowledgement)
        return replyTimeoutMs ? Delivery::lost : Delivery::unreachable;
    if (!replyTimeoutMs)
        return Delivery::delivered;
    if (!waitFor(4))
        return Delivery::lost;
    quint32 size = 0;
    {
        QDataStream in(socket.peek(4));
        in.setVersion(QDataStream::Qt_6_4);
        in >> size;
    }
    if (size > kMaxMessageSize || !waitFor(4 + qint64(size)))
        return Delivery::lost;
    QDataStream in(socket.read(4 + qint64(size)));
    in.setVersion(QDataStream::Qt_6_4);
    qint32 code = 0;
    CommandReply reply;
    in >> size >> code >> reply.out >> reply.err;
    if (in.status() != QDataStream::Ok)
        return Delivery::lost;
    reply.exitCode = code;
    m_reply = reply;
    return Delivery::delivered;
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
    quint8 kind = kHandOver;
    QStringList arguments;
    in >> kind >> arguments;
    if (!in.commitTransaction())
        return; // incomplete: wait for the rest
    // One message per connection: whatever follows is not read.
    socket->disconnect(this);
    if (kind != kCommand) {
        socket->putChar(kAcknowledgement);
        socket->flush();
        socket->disconnectFromServer();
        // Delivered from the event loop, so a handler may open a modal dialog without holding up
        // the acknowledgement.
        QMetaObject::invokeMethod(
            this, [this, arguments] { emit argumentsReceived(arguments); }, Qt::QueuedConnection);
        return;
    }
    const QPointer<QLocalSocket> peer(socket);
    auto answered = std::make_shared<bool>(false);
    const auto answer = [peer, answered](const CommandReply &reply) {
        if (*answered || !peer)
            return;
        *answered = true;
        QByteArray bytes(1, kAcknowledgement);
        bytes.append(encodeReply(reply));
        peer->write(bytes);
        peer->flush();
        peer->disconnectFromServer();
    };
    QMetaObject::invokeMethod(
        this, [this, arguments, answer] { emit commandReceived(arguments, answer); }, Qt::QueuedConnection);
}
