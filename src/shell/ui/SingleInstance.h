#pragma once

#include "commands/Commands.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running Vorn per data folder: two processes rewriting the same data file would silently
// undo each other's changes. The first start holds a lock file in the data folder and listens on
// a local socket; a later start hands its arguments to that instance instead of running. A
// command (vorn ajouter, vorn sauvegarder) is handed over the same way and waits for the running
// instance's reply, which it prints.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    enum class Outcome {
        primary, // this process holds the lock and receives later starts' arguments
        handedOver, // the running instance acknowledged the arguments; this process should exit
        failed // neither; errorString() tells why
    };

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or sends the arguments to the instance holding it and waits for its
    // acknowledgement, retrying until timeoutMs while the holder is still starting up. Needs no
    // application object, so a start that hands over never opens the display.
    Outcome start(const QStringList &arguments, int timeoutMs = 5000);
    // The same for a command: handed over, it waits up to replyTimeoutMs for the running
    // instance's reply (then in reply()); a command handed over is never sent twice, so a
    // holder that takes it and then fails to answer makes the start fail.
    Outcome startCommand(const QStringList &arguments, int timeoutMs, int replyTimeoutMs);
    const CommandReply &reply() const { return m_reply; }
    // After a primary start, once the application object exists: accepts later starts' hand-overs.
    // On failure the lock is still held (the data stays safe) and errorString() tells why.
    bool listen();

    QString errorString() const { return m_error; }
    QString lockFilePath() const;
    // The local socket of the instance serving this data folder (per user, per folder).
    static QString serverName(const QString &dataFolder);

signals:
    // Arguments handed over by a later start, delivered from the event loop.
    void argumentsReceived(const QStringList &arguments);
    // A command handed over, delivered from the event loop. `answer` sends the reply (at most
    // once; later calls and calls after the other side went do nothing).
    void commandReceived(const QStringList &arguments, const CommandAnswer &answer);

private:
    enum class Delivery { unreachable, delivered, lost };
    Outcome run(const QStringList &arguments, int timeoutMs, std::optional<int> replyTimeoutMs);
    Delivery handOver(const QStringList &arguments, int timeoutMs, std::optional<int> replyTimeoutMs);
    void acceptConnections();
    void readMessage(QLocalSocket *socket);

    QString m_dataFolder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QString m_error;
    CommandReply m_reply;
};
