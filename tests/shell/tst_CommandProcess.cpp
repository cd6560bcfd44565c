// The commands as a script runs them: the real vorn program, with a Vorn running on the same
// data folder and without one.
#include "TestSupport.h"

#include "backups/BackupWork.h"
#include "records/DataFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <memory>

using TestSupport::IsolatedHome;

namespace
{

// Adjacent literals are joined when compiling, so this names the vorn in the build's binary folder
// and does not depend on what PATH would find.
const QString kProgram = QStringLiteral(VORN_BINARY_DIR "/vorn");

// What one finished command left behind. exitCode keeps -1 when the command timed out or crashed,
// a value that matches none of the codes 0, 1 and 2 expected below.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// The tests share no state: init() and cleanup() run around each test and each data row, so every
// row begins with a new home and no Vorn. A test that needs a running Vorn calls startVorn()
// itself. Results are checked from outside, through exit codes, output, the saved files and the
// lock file.
class tst_CommandProcess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        // The backup cases write into this folder. Its counterpart "absent" is left uncreated,
        // which is what makes the failing backup case fail.
        QDir(m_home->root()).mkpath(QStringLiteral("exports"));
    }
    void cleanup()
    {
        // Vorn goes first, because it works in the home's data folder and would otherwise lose
        // that folder while running. cleanup() also runs after a failed check, so an early return
        // from a test leaves no Vorn behind.
        stopVorn();
        m_home.reset();
    }

    void exitCodesAndNoWindow_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("Vorn not running") << false;
        QTest::newRow("Vorn running") << true;
    }
    void exitCodesAndNoWindow()
    {
        QFETCH(bool, running);
        if (running)
            QVERIFY(startVorn());
        // A null outPart or errPart means that stream is not checked for a text. Where errPart is
        // set, standard output must also be empty.
        struct Case {
            QStringList arguments;
            int exitCode;
            const char *outPart;
            const char *errPart;
        };
        // The order matters, as the cases share one data folder: the search for "example" finds
        // "Un" only because the second case has added it. The refused and failed cases must add
        // nothing, which the list of titles at the end confirms.
        const QList<Case> cases {
            { { "ajouter", "--help" }, 0, "Utilisation : vorn ajouter", nullptr },
            { { "ajouter", "https://example.org/a", "--titre", "Un" }, 0, "Fiche ajoutée : « Un »", nullptr },
            { { "add", "http://example.org/b" }, 0, "Fiche ajoutée", nullptr },
            { { "ajouter", "javascript:alert(1)" }, 2, nullptr, "adresse refusée" },
            { { "ajouter" }, 2, nullptr, "il manque" },
            { { "chercher", "example", "--json" }, 0, "\"title\": \"Un\"", nullptr },
            { { "search", "--inconnue", "x" }, 2, nullptr, "option inconnue" },
            { { "sauvegarder", "exports/une.vornbackup" }, 0, "Sauvegarde écrite", nullptr },
            { { "backup", "absent/deux.vornbackup" }, 1, nullptr, "échec de la sauvegarde" },
        };
        for (const Case &c : cases) {
            // No display at all: a command that opened a window would fail here.
            const Run run = vorn(c.arguments, withoutDisplay());
            // The message for a failed check: the arguments and both streams, so that the log
            // shows which case failed and what the command said.
            const QByteArray what = c.arguments.join(QLatin1Char(' ')).toUtf8() + ": " + run.out + run.err;
            QVERIFY2(run.exitCode == c.exitCode, what.constData());
            if (c.outPart)
                QVERIFY2(run.out.contains(c.outPart), what.constData());
            if (c.errPart)
                QVERIFY2(run.err.contains(c.errPart) && run.out.isEmpty(), what.constData());
        }
        if (running)
            QCOMPARE(m_vorn->state(), QProcess::Running);
        // Two fiches for the two accepted adds. The one added without --titre carries its address
        // as title. The list is sorted by character code, so the capital "U" of "Un" comes before
        // the "h" of "http".
        QCOMPARE(titles(), QStringList({ "Un", "http://example.org/b" }));
    }

    // With Vorn running, it does the adds itself: two at once give two fiches, none lost.
    void twoAddsAtOnce_withVornRunning_giveTwoFiches()
    {
        QVERIFY(startVorn());
        // Both commands are started before either is waited for, so that they can overlap. Waiting
        // inside the first loop would run them one after the other and test nothing about
        // simultaneous adds.
        QList<QProcess *> adds;
        for (int i = 0; i < 2; ++i) {
            // Owned by the test object as well: if a check below returns early, the processes not
            // yet deleted go with it.
            auto *process = new QProcess(this);
            process->setWorkingDirectory(m_home->root());
            process->start(kProgram,
                { QStringLiteral("ajouter"), QStringLiteral("https://example.org/%1").arg(i), QStringLiteral("--titre"),
                    QStringLiteral("En même temps %1").arg(i) });
            adds.append(process);
        }
        for (QProcess *process : adds) {
            QVERIFY(process->waitForFinished(60000));
            QCOMPARE(process->exitCode(), 0);
            delete process;
        }
        // Answered once the running Vorn's save holds the fiche.
        QCOMPARE(titles(), QStringList({ "En même temps 0", "En même temps 1" }));
        // The data file has one writer, the running Vorn: it still holds the lock.
        QCOMPARE(lockHolder(), m_vorn->processId());
    }

    void backup_archiveRestoresWithItsHistoryEntry_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("Vorn not running") << false;
        QTest::newRow("Vorn running") << true;
    }
    void backup_archiveRestoresWithItsHistoryEntry()
    {
        QFETCH(bool, running);
        // Added before Vorn starts, in both rows. A running Vorn therefore has to have loaded this
        // fiche from the data file for it to appear in the archive.
        QCOMPARE(vorn({ "ajouter", "https://example.org/gardee", "--titre", "Gardée" }).exitCode, 0);
        if (running)
            QVERIFY(startVorn());
        // The argument is a folder, so the command chooses the file name. The test finds the
        // archive by its extension.
        const Run run = vorn({ "sauvegarder", "exports" });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QStringList written
            = QDir(m_home->root() + QStringLiteral("/exports")).entryList({ QStringLiteral("*.vornbackup") });
        // Exactly one file, which also guards first() below: QCOMPARE leaves the test when the
        // list is empty.
        QCOMPARE(written.size(), 1);
        const QString archive = m_home->root() + QStringLiteral("/exports/") + written.first();
        // The path printed is absolute although the argument was relative, so a script can use it
        // from another folder.
        QVERIFY(run.out.contains(archive.toUtf8()));

        // Vorn's own restore takes it.
        const QString restoreFolder = m_home->root() + QStringLiteral("/restored");
        // The archive is read into a folder of its own, so what is checked comes from the archive
        // and not from the live data.
        const BackupWork::RestoreResult restored = BackupWork::readArchive(archive, restoreFolder);
        QCOMPARE(int(restored.outcome), int(BackupWork::RestoreResult::Outcome::restored));
        QCOMPARE(restored.data.items.size(), 1);
        QCOMPARE(restored.data.items.first().title, QStringLiteral("Gardée"));
        // In the history, and as "Dernière sauvegarde".
        const QJsonArray history = QJsonDocument::fromJson(
            TestSupport::readFile(m_home->dataFolder() + QStringLiteral("/BackupHistory.json")))
                                       .array();
        // One backup leaves one entry. A second would mean that the command and the running Vorn
        // had both recorded it.
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().toObject().value(QStringLiteral("filePath")).toString(), archive);
        QVERIFY(TestSupport::readSaved(m_home->dataFile()).lastBackupDate.has_value());
        // The backup must not have moved the lock away from the running Vorn.
        if (running)
            QCOMPARE(lockHolder(), m_vorn->processId());
    }

    // The search reads the data file while the running Vorn rewrites it: every answer is one whole version.
    void search_whileVornWrites_neverReadsATornFile()
    {
        QVERIFY(startVorn());
        constexpr int kAdds = 12;
        QProcess adder;
        int added = 0;
        int searches = 0;
        int lastCount = 0;
        // Captures by reference, so each call uses the current value of added: page-0 first,
        // page-11 last. The 2,000 filler letters make the data file grow with each fiche, which
        // gives a half-written version more time to be seen. The single QProcess is reused, so a
        // call is valid only when the previous add has ended.
        const auto nextAdd = [&] {
            adder.setWorkingDirectory(m_home->root());
            adder.start(kProgram,
                { QStringLiteral("ajouter"), QStringLiteral("https://example.org/page-%1").arg(added),
                    QStringLiteral("--titre"), QStringLiteral("Page %1 %2").arg(added).arg(QString(2000, u'x')) });
        };
        nextAdd();
        while (added < kAdds) {
            // Blocks until the search ends, while the add started earlier goes on by itself. The
            // first searches may come before any fiche is saved: they must still exit with 0 and
            // print an array, then an empty one.
            const Run search = vorn({ "chercher", "--json", "page" });
            ++searches;
            QVERIFY2(search.exitCode == 0, search.err.constData());
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(search.out, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isArray(), search.out.left(200).constData());
            const int count = int(document.array().size());
            // Whole versions, in order: never fewer fiches than an earlier answer.
            QVERIFY(count >= lastCount && count <= kAdds);
            lastCount = count;
            // A zero timeout only polls, so the loop goes straight on to the next search while an
            // add is running. The state is tested first because waitForFinished() returns false
            // for a process that has already ended.
            if (adder.state() == QProcess::NotRunning || adder.waitForFinished(0)) {
                QCOMPARE(adder.exitCode(), 0);
                // Counts finished adds. The twelfth brings the count to kAdds, so no other add is
                // started and the loop ends with the adder idle.
                ++added;
                if (added < kAdds)
                    nextAdd();
            }
        }
        // A pass makes one search and counts at most one add, so twelve adds need at least twelve
        // searches.
        QVERIFY(searches >= kAdds);
        QCOMPARE(int(TestSupport::readSaved(m_home->dataFile()).items.size()), kAdds);
    }

private:
    // Asks for the X11 platform while taking away the display it needs. A program that starts its
    // graphical part with this environment cannot connect and ends with an error.
    static QProcessEnvironment withoutDisplay()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }
    // Runs one command to its end, from the home's root so that relative paths such as "exports"
    // resolve there. The default environment is evaluated at each call, so it is the one in force
    // at that moment.
    Run vorn(const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_home->root());
        process.start(kProgram, arguments);
        // On a timeout the empty Run carries -1, and the destructor of the local QProcess kills
        // the command.
        if (!process.waitForFinished(60000))
            return {};
        // An exit code means something only after a normal exit, so a crash is turned into -1.
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError() };
    }
    // Sorted, so that the comparisons do not depend on the order in which simultaneous adds were
    // saved.
    QStringList titles() const
    {
        QStringList titles;
        for (const LinkItem &item : TestSupport::readSaved(m_home->dataFile()).items)
            titles.append(item.title);
        titles.sort();
        return titles;
    }
    // Reads who holds the lock without trying to take it. 0 stands for no readable lock file, and
    // no running Vorn has that process id.
    qint64 lockHolder() const
    {
        QLockFile lock(m_home->dataFolder() + QStringLiteral("/VornData.lock"));
        qint64 pid = 0;
        QString host, app;
        return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
    }
    // Starts Vorn (offscreen) and waits until it holds the lock and listens.
    bool startVorn()
    {
        m_vorn = std::make_unique<QProcess>();
        m_vorn->setWorkingDirectory(m_home->root());
        m_vorn->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_vorn->start(kProgram, {});
        if (!m_vorn->waitForStarted(10000))
            return false;
        // Checked between passes: a probe already started can carry the wait past these 30
        // seconds.
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && m_vorn->state() == QProcess::Running) {
            // A plain start handed over is acknowledged only once Vorn listens.
            if (lockHolder() == m_vorn->processId()) {
                // Sent only once the lock names our Vorn. An earlier probe could find the folder
                // free and become the running Vorn itself.
                QProcess probe;
                probe.start(kProgram, {});
                if (probe.waitForFinished(20000) && probe.exitCode() == 0)
                    return true;
            }
            QThread::msleep(50);
        }
        return false;
    }
    void stopVorn()
    {
        if (!m_vorn)
            return;
        // Asks Vorn to close first, and kills it only if it has not ended after ten seconds.
        m_vorn->terminate();
        if (!m_vorn->waitForFinished(10000)) {
            m_vorn->kill();
            m_vorn->waitForFinished(5000);
        }
        m_vorn.reset();
    }

    // Declared before m_vorn, so it is destroyed after it: members are destroyed in reverse order.
    std::unique_ptr<IsolatedHome> m_home;
    // Null in tests that run no Vorn; stopVorn() then does nothing.
    std::unique_ptr<QProcess> m_vorn;
};

VORN_GUILESS_TEST_MAIN(tst_CommandProcess)
#include "tst_CommandProcess.moc"
