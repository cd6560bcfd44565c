// Two real processes: this test starts copies of itself in "instance" mode, each running one
// SingleInstance on a data folder and reporting what happens on its standard output.
#include "TestSupport.h"

#include "shell/ui/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTextStream>

#include <cstdio>
#include <memory>

using TestSupport::IsolatedHome;

namespace
{

// Instance mode: <program> --instance <dataFolder> <timeoutMs> [arguments...]; with "--command"
// first among the arguments, the rest is a command that waits 1.5 s for its reply. The primary
// answers a command "answer …" with its arguments and never answers "silent".
int runInstance(int argc, char *argv[])
{
    // Like vorn itself: the hand-over is tried before the application object exists.
    QStringList all;
    for (int i = 0; i < argc; ++i)
        all.append(QString::fromLocal8Bit(argv[i]));
    SingleInstance instance(all.at(2));
    QTextStream out(stdout);
    const bool command = all.size() > 4 && all.at(4) == QLatin1String("--command");
    const auto outcome = command ? instance.startCommand(all.mid(5), all.at(3).toInt(), 1500)
                                 : instance.start(all.mid(4), all.at(3).toInt());
    if (outcome == SingleInstance::Outcome::handedOver) {
        if (command)
            out << "reply: " << instance.reply().exitCode << '|' << instance.reply().out << '|' << instance.reply().err
                << Qt::endl;
        else
            out << "handed-over" << Qt::endl;
        return 0;
    }
    if (outcome == SingleInstance::Outcome::failed) {
        out << "failed: " << instance.errorString() << Qt::endl;
        return 3;
    }
    QCoreApplication app(argc, argv);
    if (!instance.listen()) {
        out << "failed: " << instance.errorString() << Qt::endl;
        return 3;
    }
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &app,
        [&out](const QStringList &arguments) { out << "received: " << arguments.join(QLatin1Char('|')) << Qt::endl; });
    QObject::connect(&instance, &SingleInstance::commandReceived, &app,
        [&out](const QStringList &arguments, const CommandAnswer &answer) {
            out << "command: " << arguments.join(QLatin1Char('|')) << Qt::endl;
            if (arguments.value(0) == QLatin1String("answer"))
                answer({ 1, arguments.mid(1).join(QLatin1Char(' ')), QStringLiteral("é") });
        });
    out << "primary" << Qt::endl;
    return app.exec();
}

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup()
    {
        for (QProcess *p : std::as_const(m_processes)) {
            p->kill();
            p->waitForFinished(5000);
        }
        qDeleteAll(m_processes);
        m_processes.clear();
        m_home.reset();
    }

    void secondStart_handsItsArgumentsToTheFirstAndExitsZero()
    {
        QProcess *first = startInstance(m_home->dataFolder());
        QVERIFY(waitForLine(first, "primary"));
        QVERIFY(QFile::exists(m_home->dataFolder() + QStringLiteral("/VornData.lock")));

        const QStringList arguments { QStringLiteral("/tmp/Sauvegarde du 3 mai.vornbackup"), QStringLiteral("é|ü") };
        QProcess *second = startInstance(m_home->dataFolder(), arguments);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(second->readAllStandardOutput().trimmed(), QByteArray("handed-over"));
        QVERIFY(waitForLine(first, "received: " + arguments.join(QLatin1Char('|')).toUtf8()));

        // A start without arguments is handed over too (the running one raises its window).
        QProcess *third = startInstance(m_home->dataFolder());
        QVERIFY(third->waitForFinished(10000));
        QCOMPARE(third->exitCode(), 0);
        QVERIFY(waitForLine(first, "received: "));
        QCOMPARE(first->state(), QProcess::Running);
    }

    void crashedHolder_lockAndSocketAreRecovered()
    {
        QProcess *crashed = startInstance(m_home->dataFolder());
        QVERIFY(waitForLine(crashed, "primary"));
        crashed->kill(); // SIGKILL: the lock file and the socket file stay behind
        QVERIFY(crashed->waitForFinished(5000));
        QVERIFY(QFile::exists(m_home->dataFolder() + QStringLiteral("/VornData.lock")));

        QProcess *next = startInstance(m_home->dataFolder(), {}, 3000);
        QVERIFY(waitForLine(next, "primary"));
        QProcess *later = startInstance(m_home->dataFolder(), { QStringLiteral("bonjour") });
        QVERIFY(later->waitForFinished(10000));
        QCOMPARE(later->exitCode(), 0);
        QVERIFY(waitForLine(next, "received: bonjour"));
    }

    // A running instance keeps its folder however old its lock file is.
    void oldLockOfALiveHolder_isNotTakenOver()
    {
        QProcess *first = startInstance(m_home->dataFolder());
        QVERIFY(waitForLine(first, "primary"));
        QFile lock(m_home->dataFolder() + QStringLiteral("/VornData.lock"));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        lock.close();

        QProcess *second = startInstance(m_home->dataFolder(), { QStringLiteral("x") });
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->readAllStandardOutput().trimmed(), QByteArray("handed-over"));
        QVERIFY(waitForLine(first, "received: x"));
    }

    void otherDataFolder_runsIndependently()
    {
        QProcess *first = startInstance(m_home->dataFolder());
        QVERIFY(waitForLine(first, "primary"));
        QProcess *other = startInstance(m_home->root() + QStringLiteral("/autre/Vorn"));
        QVERIFY(waitForLine(other, "primary"));
    }

    // A live holder that never answers: the later start gives up with a reason instead of running.
    void unresponsiveHolder_failsAfterTheTimeout()
    {
        QVERIFY(QDir().mkpath(m_home->dataFolder()));
        QLockFile held(m_home->dataFolder() + QStringLiteral("/VornData.lock"));
        QVERIFY(held.tryLock(0));

        QProcess *second = startInstance(m_home->dataFolder(), { QStringLiteral("x") }, 600);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 3);
        QVERIFY(second->readAllStandardOutput().startsWith("failed: Vorn est déjà ouvert"));
    }

    // A command waits for the holder's reply; one the holder took and never answered fails and is
    // never sent a second time (it may have been done).
    void command_getsItsReplyAndIsNeverSentTwice()
    {
        QProcess *first = startInstance(m_home->dataFolder());
        QVERIFY(waitForLine(first, "primary"));
        QProcess *asked = startInstance(
            m_home->dataFolder(), { QStringLiteral("--command"), QStringLiteral("answer"), QStringLiteral("fait") });
        QVERIFY(asked->waitForFinished(10000));
        QCOMPARE(asked->exitCode(), 0);
        QCOMPARE(asked->readAllStandardOutput().trimmed(), QString::fromUtf8("reply: 1|fait|é").toUtf8());

        QProcess *silent
            = startInstance(m_home->dataFolder(), { QStringLiteral("--command"), QStringLiteral("silent") });
        QVERIFY(silent->waitForFinished(10000));
        QCOMPARE(silent->exitCode(), 3);
        QVERIFY(silent->readAllStandardOutput().startsWith("failed: Vorn a reçu la commande"));
        QVERIFY(waitForLine(first, "command: silent"));
        QTest::qWait(300);
        QCOMPARE(first->readAllStandardOutput().count("command: silent"), 0); // once, read above
        QCOMPARE(first->state(), QProcess::Running);
    }

    // Garbage or an oversized message on the socket is dropped; the instance keeps serving.
    void malformedMessages_areIgnored()
    {
        QProcess *first = startInstance(m_home->dataFolder());
        QVERIFY(waitForLine(first, "primary"));
        const QString name = SingleInstance::serverName(m_home->dataFolder());
        for (const QByteArray &junk : { QByteArray("\xff\xff\xff\xff junk"), QByteArray("\x00\x00", 2) }) {
            QLocalSocket socket;
            socket.connectToServer(name);
            QVERIFY(socket.waitForConnected(5000));
            socket.write(junk);
            QVERIFY(socket.waitForBytesWritten(5000));
            socket.disconnectFromServer();
        }
        QProcess *second = startInstance(m_home->dataFolder(), { QStringLiteral("encore") });
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(waitForLine(first, "received: encore"));
        QCOMPARE(first->state(), QProcess::Running);
    }

private:
    QProcess *startInstance(const QString &dataFolder, const QStringList &arguments = {}, int timeoutMs = 5000)
    {
        auto *process = new QProcess;
        m_processes.append(process);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
            QStringList { QStringLiteral("--instance"), dataFolder, QString::number(timeoutMs) } + arguments);
        if (!process->waitForStarted(10000))
            qWarning("cannot start an instance: %s", qPrintable(process->errorString()));
        return process;
    }
    // Waits for a whole line of the process's output equal to the given text.
    static bool waitForLine(QProcess *process, const QByteArray &line)
    {
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            while (process->canReadLine()) {
                if (process->readLine().chopped(1) == line)
                    return true;
            }
            if (process->state() != QProcess::Running)
                return false;
            process->waitForReadyRead(100);
        }
        qWarning("no line \"%s\"", line.constData());
        return false;
    }

    std::unique_ptr<IsolatedHome> m_home;
    QList<QProcess *> m_processes;
};

int main(int argc, char *argv[])
{
    if (argc >= 4 && qstrcmp(argv[1], "--instance") == 0)
        return runInstance(argc, argv);
    TestSupport::isolateProcess();
    QCoreApplication app(argc, argv);
    tst_SingleInstance tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_SingleInstance.moc"
