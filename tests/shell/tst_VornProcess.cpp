// Starts the real vorn program: its command line, and one running Vorn per data folder.
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <memory>

using TestSupport::IsolatedHome;

namespace
{

// The program just built, named by its path and not searched for in PATH.
const QString kProgram = QStringLiteral(VORN_BINARY_DIR "/vorn");

} // namespace

// Processes that may outlive a test are started through startVorn() and kept in m_processes, so
// cleanup() can end them even when a check fails midway. Commands expected to end by themselves
// are local QProcess objects, which kill their process when destroyed.
class tst_VornProcess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_home->makeFile(QStringLiteral("Sauvegarde.vornbackup"), "PK");
        // Exists, but is not a backup, so a refusal of it is about its type and not about a
        // missing file.
        m_home->makeFile(QStringLiteral("notes.txt"), "texte");
    }
    void cleanup()
    {
        // Killed outright, as nothing these processes hold is needed after the test. The wait
        // makes sure they are gone before their home is removed; for those already ended both
        // calls have no effect.
        for (QProcess *p : std::as_const(m_processes)) {
            p->kill();
            p->waitForFinished(5000);
        }
        qDeleteAll(m_processes);
        // qDeleteAll() leaves the pointers in the list. Without this line the next cleanup() would
        // use deleted processes.
        m_processes.clear();
        m_home.reset();
    }

    void refusedCommandLine_oneLineOnStderrAndStatus2_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("other file") << QStringList { QStringLiteral("files/notes.txt") };
        QTest::newRow("missing backup") << QStringList { QStringLiteral("files/absente.vornbackup") };
        QTest::newRow("unknown option") << QStringList { QStringLiteral("--purge") };
        // The same file twice still counts as two backups.
        QTest::newRow("two backups") << QStringList { QStringLiteral("files/Sauvegarde.vornbackup"),
            QStringLiteral("files/Sauvegarde.vornbackup") };
    }
    void refusedCommandLine_oneLineOnStderrAndStatus2()
    {
        QFETCH(QStringList, arguments);
        QProcess vorn;
        vorn.setWorkingDirectory(m_home->root());
        vorn.start(kProgram, arguments);
        QVERIFY(vorn.waitForFinished(20000));
        // Checked before the code, which has no meaning after a crash.
        QCOMPARE(vorn.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vorn.exitCode(), 2);
        const QByteArray err = vorn.readAllStandardError();
        // One line, complete: "vorn: x" with its final break passes, while a second break inside
        // the message makes the count 2 and fails.
        QVERIFY2(err.startsWith("vorn: ") && err.endsWith('\n') && err.count('\n') == 1, err.constData());
        QVERIFY(vorn.readAllStandardOutput().isEmpty());
        // Refused before anything is opened: no data folder, no lock.
        QVERIFY(!QFileInfo::exists(m_home->dataFolder()));
    }

    // Help and version need no display: they work from a bare terminal.
    void helpAndVersion_withoutADisplay_data()
    {
        QTest::addColumn<QString>("argument");
        // The whole output for --version, but only a part of it for --help.
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("--version") << QStringLiteral("--version") << QByteArray("Vorn " VORN_VERSION "\n");
        QTest::newRow("--help") << QStringLiteral("--help") << QByteArray("--version");
    }
    void helpAndVersion_withoutADisplay()
    {
        QFETCH(QString, argument);
        QFETCH(QByteArray, expected);
        QProcess vorn;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a value such as offscreen set for the test run would hide that
        // the program needs a display. LANGUAGE can choose a language by itself, whatever LC_ALL
        // says.
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE" })
            env.remove(QString::fromLatin1(name));
        // A locale with no language of its own but with UTF-8, so accented letters can be printed
        // and the French text cannot come from the locale.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        vorn.setProcessEnvironment(env);
        vorn.start(kProgram, { argument });
        QVERIFY(vorn.waitForFinished(20000));
        QCOMPARE(vorn.exitCode(), 0);
        const QByteArray out = vorn.readAllStandardOutput();
        if (argument == QLatin1String("--version")) {
            QCOMPARE(out, expected);
        } else {
            QVERIFY2(out.contains(expected) && out.contains(".vornbackup"), out.constData());
            // French only, whatever the terminal's language: no English text of Qt's parser.
            for (const char *english :
                { "Usage", "Displays", "Options:", "Arguments:", "help on", "version information" })
                QVERIFY2(!out.contains(english), out.constData());
            for (const char *french : { "Utilisation : ", "Affiche cette aide.", "Affiche la version de Vorn." })
                QVERIFY2(out.contains(french), out.constData());
        }
        // Asking for help or the version must leave no trace: no data folder is created.
        QVERIFY(!QFileInfo::exists(m_home->dataFolder()));
    }

    void secondStart_handsOverAndExitsZero()
    {
        QProcess *first = startVorn();
        // Without this wait the two starts could race, and the second might become the running
        // Vorn.
        QVERIFY(waitUntilHolding(first));

        // The path is relative to this start's working folder. The start must end by itself with
        // status 0, having given the backup to the first.
        QProcess *second = startVorn({ QStringLiteral("files/Sauvegarde.vornbackup") });
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // Handing over opens no display: this start could not open one.
        QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
        noDisplay.remove(QStringLiteral("DISPLAY"));
        noDisplay.remove(QStringLiteral("WAYLAND_DISPLAY"));
        noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess *third = startVorn({}, noDisplay);
        QVERIFY(third->waitForFinished(20000));
        QCOMPARE(third->exitStatus(), QProcess::NormalExit);
        QCOMPARE(third->exitCode(), 0);
        // The first Vorn has to survive both handovers.
        QCOMPARE(first->state(), QProcess::Running);
    }

    void startAfterACrash_takesTheFolderOver()
    {
        QProcess *crashed = startVorn();
        QVERIFY(waitUntilHolding(crashed));
        // A kill gives Vorn no chance to remove its lock file, which stays behind with the id of a
        // dead process. Waiting for the end makes sure that id is no longer running when the next
        // start looks at it.
        crashed->kill();
        QVERIFY(crashed->waitForFinished(5000));

        QProcess *next = startVorn();
        // The lock file left by the crash does not satisfy this wait, as it names the old process
        // id.
        QVERIFY(waitUntilHolding(next));
        QVERIFY(!next->waitForFinished(1000)); // it runs instead of handing over to the dead one
        // Shows that the new holder also answers: a further start hands over to it and exits with
        // 0.
        QProcess *later = startVorn();
        QVERIFY(later->waitForFinished(20000));
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(next->state(), QProcess::Running);
    }

private:
    // Returns without waiting for the lock; callers that need it use waitUntilHolding(). The
    // process belongs to m_processes, so a caller must not delete it.
    QProcess *startVorn(
        const QStringList &arguments = {}, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        auto *process = new QProcess;
        // Listed before it starts, so cleanup() deletes it even if the start fails.
        m_processes.append(process);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_home->root());
        // The output goes to the test's own streams: it shows up in the log, and no unread pipe
        // can fill up and block Vorn.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(kProgram, arguments);
        // Only a warning here; the caller's own wait then fails and ends the test.
        if (!process->waitForStarted(10000))
            qWarning("cannot start vorn: %s", qPrintable(process->errorString()));
        return process;
    }
    // Waits until the lock file of the data folder names this process.
    bool waitUntilHolding(QProcess *process)
    {
        // Used only to read the lock file. This object never takes the lock, so it cannot get in
        // Vorn's way.
        QLockFile lock(m_home->dataFolder() + QStringLiteral("/VornData.lock"));
        const QDeadlineTimer deadline(20000);
        // Ends early when the process has stopped, since it can then no longer take the lock.
        while (!deadline.hasExpired() && process->state() == QProcess::Running) {
            qint64 pid = 0;
            QString host, app;
            // The lock may exist and name another process, for instance one that crashed, so the
            // id has to match as well.
            if (lock.getLockInfo(&pid, &host, &app) && pid == process->processId())
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    std::unique_ptr<IsolatedHome> m_home;
    QList<QProcess *> m_processes;
};

VORN_GUILESS_TEST_MAIN(tst_VornProcess)
#include "tst_VornProcess.moc"
