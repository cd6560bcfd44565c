#include "CrashCampaign.h"

#include "backups/BackupService.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QTest>

using namespace TestSupport;

// The store killed with SIGKILL at random moments while it saves fiches, attachments and
// history entries: no kill may lose or tear what was saved before it.
class TestCrashConsistency : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void randomKills_leaveWholeFiles();
    void killsDuringRestore_nextStartLeavesNothingBehind();
    void killsDuringExport_nextStartRemovesOnlyThePartialFile();
    void killsWhileMergingAVersionFromElsewhere_loseNoFiche();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestCrashConsistency::randomKills_leaveWholeFiles()
{
    CrashScenario::runCampaignTest(*m_home, 500, true);
}

void TestCrashConsistency::killsDuringRestore_nextStartLeavesNothingBehind()
{
    using namespace CrashScenario;
    const Home home { m_home->root() + QStringLiteral("/restore") };
    for (const char *sub : { "data", "tmp", "config" })
        QDir().mkpath(home.root + QLatin1Char('/') + QLatin1String(sub));
    const QString driver = QStringLiteral(VORN_BINARY_DIR "/tests/vorn_crashdriver");
    // An archive with enough attachment bytes that kills land inside the extraction.
    const QString archive = home.root + QStringLiteral("/backup.vornbackup");
    {
        LinkStore source(home.root + QStringLiteral("/source"));
        source.load();
        BackupService backups(source);
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Avec pièces");
        item.path = QStringLiteral("https://exemple.fr");
        item.category = fallbackCategory();
        source.addItem(item);
        for (int i = 0; i < 6; ++i)
            source.attachFile(
                item.id, m_home->makeFile(QStringLiteral("piece-%1.bin").arg(i), QByteArray(4 << 20, char('a' + i))));
        QVERIFY(backups.exportBackupTo(archive).ok);
    }
    QRandomGenerator random(QRandomGenerator::global()->generate());
    int killedInside = 0;
    for (int kill = 0; kill < 12; ++kill) {
        {
            DriverProcess run;
            QVERIFY(run.start(driver, { QStringLiteral("restore"), archive }, home));
            while (!run.output.contains("B 1") && run.readSome(5000)) { }
            QTest::qSleep(int(random.bounded(1, 60))); // a random point of the work, not a wait for a result
            run.readSome(0);
            killedInside += run.output.contains("E 1") ? 0 : 1;
            run.finish(true);
        }
        DriverProcess start;
        QVERIFY(start.start(driver, { QStringLiteral("start") }, home));
        const int status = start.finish(false);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY2(stagingFolders(home).isEmpty(), qPrintable(stagingFolders(home).join(QLatin1Char(' '))));
        const QStringList hidden
            = QDir(home.attachmentsFolder()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".vorn-tmp-"));
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QLatin1Char(' '))));
        QString error;
        if (QFileInfo::exists(home.dataFile()))
            QVERIFY2(DataFileCodec::decode(readAll(home.dataFile()), &error), qPrintable(error));
    }
    qInfo("%d of 12 kills fell inside the first restore", killedInside);
}

// An export killed while it writes leaves its partial file in the user's folder; the next start
// removes that file, and never one of the user's, however alike its name.
void TestCrashConsistency::killsDuringExport_nextStartRemovesOnlyThePartialFile()
{
    using namespace CrashScenario;
    const Home home { m_home->root() + QStringLiteral("/export") };
    for (const char *sub : { "data", "tmp", "config" })
        QDir().mkpath(home.root + QLatin1Char('/') + QLatin1String(sub));
    const QString driver = QStringLiteral(VORN_BINARY_DIR "/tests/vorn_crashdriver");
    const QString documents = home.root + QStringLiteral("/Documents");
    const QString destination = documents + QStringLiteral("/Sauvegarde-Vorn.vornbackup");
    QDir().mkpath(documents);
    // The user's own files, named as an export names its partial files.
    const QStringList users { QStringLiteral(".Sauvegarde-Vorn.vornbackup.0123ABCD.partial"),
        QStringLiteral(".Sauvegarde-Vorn.vornbackup.0123ABCD.partial.Ab12Cd"),
        QStringLiteral("Sauvegarde-Vorn.vornbackup.partial"), QStringLiteral(".Sauvegarde-Vorn.vornbackup.partial") };
    for (const QString &name : users)
        writeFile(QDir(documents).filePath(name), name.toUtf8());
    const QString pending = home.dataFolder() + QStringLiteral("/PendingExports");

    QRandomGenerator random(QRandomGenerator::global()->generate());
    int leftBehind = 0;
    for (int kill = 0; kill < 12; ++kill) {
        {
            DriverProcess run;
            QVERIFY(run.start(driver, { QStringLiteral("export"), destination }, home));
            while (!run.output.contains("B 1") && run.readSome(20000)) { }
            QVERIFY(run.output.contains("B 1"));
            QTest::qSleep(int(random.bounded(1, 120))); // a random point of the work, not a wait for a result
            run.finish(true);
        }
        QStringList beside = QDir(documents).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : users)
            beside.removeAll(name);
        beside.removeAll(Paths::lastPathComponent(destination));
        leftBehind += beside.isEmpty() ? 0 : 1;

        DriverProcess start;
        QVERIFY(start.start(driver, { QStringLiteral("start") }, home));
        const int status = start.finish(false);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QStringList after
            = QDir(documents).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        after.removeAll(Paths::lastPathComponent(destination));
        std::sort(after.begin(), after.end());
        QStringList expected = users;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(after, expected);
        for (const QString &name : users)
            QCOMPARE(readAll(QDir(documents).filePath(name)), name.toUtf8());
        QVERIFY2(!QFileInfo::exists(pending),
            qPrintable(QDir(pending).entryList(QDir::AllEntries | QDir::Hidden).join(u' ')));
        QVERIFY(stagingFolders(home).isEmpty());
        if (QFileInfo::exists(destination)) {
            const QString verify = home.root + QStringLiteral("/verify-%1").arg(kill);
            QVERIFY(QDir().mkpath(verify));
            QString error;
            QVERIFY2(ZipArchive::extract(destination, verify, &error), qPrintable(error));
            QDir(verify).removeRecursively();
        }
    }
    qInfo("%d of 12 kills left a partial archive, each removed by the next start", leftBehind);
}

void TestCrashConsistency::killsWhileMergingAVersionFromElsewhere_loseNoFiche()
{
    using namespace CrashScenario;
    const Home home { m_home->root() + QStringLiteral("/merge") };
    for (const char *sub : { "data", "tmp", "config" })
        QDir().mkpath(home.root + QLatin1Char('/') + QLatin1String(sub));
    const QString driver = QStringLiteral(VORN_BINARY_DIR "/tests/vorn_crashdriver");
    QDir().mkpath(home.dataFolder());
    QVERIFY(SafeFile::write(home.dataFile(), DataFileCodec::encode(SavedData { {}, { fallbackCategory() }, {} })));
    QRandomGenerator random(QRandomGenerator::global()->generate());
    qint64 ended = 0;
    int killedMidRound = 0;
    for (int kill = 0; kill < 30; ++kill) {
        qint64 begun = ended;
        {
            DriverProcess run;
            QVERIFY(run.start(driver, { QStringLiteral("merge"), QString::number(ended) }, home));
            while (!run.output.contains("S") && run.readSome(5000)) { }
            // A random point of the rounds, reads, merges and writes, not a wait for a result.
            QTest::qSleep(int(random.bounded(0, 40)));
            run.finish(true);
            for (const QByteArray &line : run.output.split('\n')) {
                if (line.startsWith("B "))
                    begun = line.mid(2).toLongLong();
                else if (line.startsWith("E "))
                    ended = line.mid(2).toLongLong();
            }
        }
        killedMidRound += begun > ended ? 1 : 0;
        // Every round that ended is on disk with both machines' fiches; the round cut off left
        // the file before it, the other machine's version, or the merge: whole in each case.
        QString error;
        const std::optional<SavedData> data = DataFileCodec::decode(readAll(home.dataFile()), &error);
        QVERIFY2(data, qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(error)));
        QSet<QString> titles;
        for (const LinkItem &item : data->items)
            titles.insert(item.title);
        for (qint64 round = 1; round <= ended; ++round) {
            for (const QString &title : { QStringLiteral("ici %1"), QStringLiteral("ailleurs %1") })
                QVERIFY2(titles.contains(title.arg(round)),
                    qPrintable(QStringLiteral("kill %1 after round %2: « %3 » lost")
                                   .arg(kill)
                                   .arg(ended)
                                   .arg(title.arg(round))));
        }
        // A round cut off is played again, its other machine's fiche anew: titles may repeat, ids not.
        QSet<QUuid> ids;
        for (const LinkItem &item : data->items)
            ids.insert(item.id);
        QCOMPARE(qsizetype(ids.size()), data->items.size());
        // The round cut off counts as done when its own fiche reached the disk.
        if (titles.contains(QStringLiteral("ici %1").arg(begun)))
            ended = begun;
    }
    QVERIFY(ended > 0);
    qInfo("%d of 30 kills fell inside a round; %lld rounds in all", killedMidRound, ended);
}

VORN_GUILESS_TEST_MAIN(TestCrashConsistency)
#include "tst_CrashConsistency.moc"
