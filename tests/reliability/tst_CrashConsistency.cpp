#include "CrashCampaign.h"

#include "backups/BackupService.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDirIterator>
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
    void killsDuringBookmarkImport_leaveWholeImports();
    void killsDuringHealthActions_removeOnlyTheCopiesOffered();
    void killsDuringDataFolderMove_leaveOnePlaceAndNoLeftover();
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

namespace
{

// Runs the driver in `mode` from round `ended` and kills it at a random point of its rounds;
// returns the last round begun and moves `ended` to the last one ended.
qint64 runAndKill(
    const QString &mode, qint64 *ended, const CrashScenario::Home &home, QRandomGenerator &random, int maxMs)
{
    using namespace CrashScenario;
    qint64 begun = *ended;
    DriverProcess run;
    if (!run.start(QStringLiteral(VORN_BINARY_DIR "/tests/vorn_crashdriver"), { mode, QString::number(*ended) }, home))
        return -1;
    while (!run.output.contains("S") && run.readSome(5000)) { }
    QTest::qSleep(int(random.bounded(0, maxMs))); // a random point of the rounds, not a wait for a result
    run.finish(true);
    for (const QByteArray &line : run.output.split('\n')) {
        if (line.startsWith("B "))
            begun = line.mid(2).toLongLong();
        else if (line.startsWith("E "))
            *ended = line.mid(2).toLongLong();
    }
    return begun;
}

// A fresh start, then what it must leave: nothing but Vorn's files in the Vorn folder, no
// temporary file in the attachments folder, no staging folder.
QString startLeavesNothing(const CrashScenario::Home &home)
{
    using namespace CrashScenario;
    DriverProcess start;
    if (!start.start(QStringLiteral(VORN_BINARY_DIR "/tests/vorn_crashdriver"), { QStringLiteral("start") }, home))
        return QStringLiteral("the driver did not start");
    const int status = start.finish(false);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("a fresh start failed (%1)").arg(status);
    QStringList stray
        = QDir(home.dataFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    stray.removeAll(QStringLiteral("VornData.json"));
    stray.append(QDir(home.attachmentsFolder())
                     .entryList(QDir::Files | QDir::Hidden | QDir::System)
                     .filter(QStringLiteral(".vorn-tmp-")));
    stray.append(stagingFolders(home));
    return stray.isEmpty() ? QString()
                           : QStringLiteral("left after a fresh start: ") + stray.join(QStringLiteral(", "));
}

} // namespace

// An import of bookmarks is one save: after any kill the data file holds each import whole or
// not at all, and the next start leaves nothing behind.
void TestCrashConsistency::killsDuringBookmarkImport_leaveWholeImports()
{
    using namespace CrashScenario;
    const Home home { m_home->root() + QStringLiteral("/bookmarks") };
    for (const char *sub : { "data", "tmp", "config" })
        QDir().mkpath(home.root + QLatin1Char('/') + QLatin1String(sub));
    QRandomGenerator random(QRandomGenerator::global()->generate());
    qint64 ended = 0;
    int midRound = 0;
    for (int kill = 0; kill < 16; ++kill) {
        const qint64 begun = runAndKill(QStringLiteral("bookmarks"), &ended, home, random, 200);
        QVERIFY(begun >= 0);
        midRound += begun > ended ? 1 : 0;
        const QString fault = startLeavesNothing(home);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        if (!QFileInfo::exists(home.dataFile())) {
            QCOMPARE(ended, 0);
            continue;
        }
        QString error;
        const std::optional<SavedData> data = DataFileCodec::decode(readAll(home.dataFile()), &error);
        QVERIFY2(data, qPrintable(error));
        QHash<qint64, int> perRound;
        QSet<QString> paths;
        for (const LinkItem &item : data->items) {
            const qsizetype at = item.path.indexOf(QLatin1String(".example/"));
            perRound[item.path.mid(12, at - 12).toLongLong()] += 1; // "https://tour<round>.example/<i>"
            paths.insert(item.path);
        }
        QCOMPARE(qsizetype(paths.size()), data->items.size());
        for (auto it = perRound.cbegin(); it != perRound.cend(); ++it)
            QVERIFY2(it.value() == kBookmarksPerRound,
                qPrintable(QStringLiteral("kill %1: round %2 holds %3 links").arg(kill).arg(it.key()).arg(it.value())));
        for (qint64 round = 1; round <= ended; ++round)
            QVERIFY2(
                perRound.contains(round), qPrintable(QStringLiteral("kill %1: round %2 lost").arg(kill).arg(round)));
        if (perRound.contains(begun))
            ended = begun;
    }
    QVERIFY(ended > 0);
    qInfo("%d of 16 kills fell inside an import; %lld imports in all", midRound, ended);
}

// The health check's actions killed midway: a copy a fiche names and the user's sub-folders are
// never touched, the data file stays whole, and the next start leaves nothing behind.
void TestCrashConsistency::killsDuringHealthActions_removeOnlyTheCopiesOffered()
{
    using namespace CrashScenario;
    const Home home { m_home->root() + QStringLiteral("/health") };
    for (const char *sub : { "data", "tmp", "config" })
        QDir().mkpath(home.root + QLatin1Char('/') + QLatin1String(sub));
    const QString kept = home.attachmentsFolder() + QStringLiteral("/gardée.pdf");
    const QString userFile = home.attachmentsFolder() + QStringLiteral("/archives 2023/relevé.pdf");
    QDir().mkpath(QFileInfo(userFile).absolutePath());
    writeFile(kept, "copie gardée");
    writeFile(userFile, "relevé");
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Gardée");
    item.path = QStringLiteral("https://gardee.example");
    item.category = fallbackCategory();
    item.attachments = { { QUuid::createUuid(), QStringLiteral("gardée.pdf"), kept } };
    QDir().mkpath(home.dataFolder());
    QVERIFY(
        SafeFile::write(home.dataFile(), DataFileCodec::encode(SavedData { { item }, { fallbackCategory() }, {} })));

    QRandomGenerator random(QRandomGenerator::global()->generate());
    qint64 ended = 0;
    int midRound = 0;
    for (int kill = 0; kill < 16; ++kill) {
        const qint64 begun = runAndKill(QStringLiteral("health"), &ended, home, random, 120);
        QVERIFY(begun >= 0);
        midRound += begun > ended ? 1 : 0;
        const QString fault = startLeavesNothing(home);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QString error;
        const std::optional<SavedData> data = DataFileCodec::decode(readAll(home.dataFile()), &error);
        QVERIFY2(data, qPrintable(error));
        QVERIFY(titled(data->items, QStringLiteral("Gardée")));
        QCOMPARE(readAll(kept), QByteArray("copie gardée"));
        QCOMPARE(readAll(userFile), QByteArray("relevé"));
        // Every copy a fiche names is there, but the missing ones each round gives.
        for (const LinkItem &fiche : data->items) {
            for (const Attachment &attachment : fiche.attachments)
                QVERIFY(QFileInfo::exists(attachment.filePath) || attachment.fileName == u"perdue.txt");
        }
        // The copies without a fiche of the rounds that ended are gone.
        const QStringList orphans
            = QDir(home.attachmentsFolder()).entryList({ QStringLiteral("orpheline-*") }, QDir::Files);
        for (const QString &name : orphans)
            QVERIFY2(name.section(u'-', 1, 1).toLongLong() > ended, qPrintable(name));
    }
    QVERIFY(ended > 0);
    qInfo("%d of 16 kills fell inside a round of health actions; %lld rounds in all", midRound, ended);
}

// A move of the data folder killed at any point: the next start ends it the way the choice kept
// says, and finds every fiche and copy at that place, with nothing of the data left at the other.
void TestCrashConsistency::killsDuringDataFolderMove_leaveOnePlaceAndNoLeftover()
{
    using namespace CrashScenario;
    const Home home { m_home->root() + QStringLiteral("/move") };
    for (const char *sub : { "data", "tmp", "config" })
        QDir().mkpath(home.root + QLatin1Char('/') + QLatin1String(sub));
    const QString driver = QStringLiteral(VORN_BINARY_DIR "/tests/vorn_crashdriver");
    const QString choice = home.root + QStringLiteral("/chosen-root");
    const QString other = home.root + QStringLiteral("/Synchronisé");
    // What a root holds of the data, the running program's lock left out.
    const auto dataAt = [](const QString &root) {
        QStringList entries;
        for (const QString &top : { QStringLiteral("Vorn"), QStringLiteral("Vorn_Attachments") }) {
            QDirIterator it(QDir(root).filePath(top),
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (it.fileInfo().isFile() && it.fileName() != u"VornData.lock")
                    entries.append(QDir(root).relativeFilePath(path));
            }
        }
        entries.sort();
        return entries;
    };
    QRandomGenerator random(QRandomGenerator::global()->generate());
    int midMove = 0;
    for (int kill = 0; kill < 16; ++kill) {
        qint64 begun = 0;
        qint64 ended = 0;
        {
            DriverProcess run;
            QVERIFY(run.start(driver, { QStringLiteral("move"), choice, other }, home));
            while (!run.output.contains("B 1") && run.readSome(20000)) { }
            QTest::qSleep(int(random.bounded(0, 80))); // a random point of the moves, not a wait for a result
            run.finish(true);
            for (const QByteArray &line : run.output.split('\n')) {
                if (line.startsWith("B "))
                    begun = line.mid(2).toLongLong();
                else if (line.startsWith("E "))
                    ended = line.mid(2).toLongLong();
            }
        }
        midMove += begun > ended ? 1 : 0;
        DriverProcess start;
        QVERIFY(start.start(driver, { QStringLiteral("startmoved"), choice, other }, home));
        const int status = start.finish(false);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(start.output.trimmed().toInt(), kMovedFiches);

        const QString chosen = QFileInfo::exists(choice) ? QString::fromUtf8(readAll(choice)) : home.dataHome();
        const QString left = QDir::cleanPath(chosen) == QDir::cleanPath(home.dataHome()) ? other : home.dataHome();
        QString error;
        const std::optional<SavedData> data
            = DataFileCodec::decode(readAll(QDir(chosen).filePath(QStringLiteral("Vorn/VornData.json"))), &error);
        QVERIFY2(data, qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(error)));
        QCOMPARE(data->items.size(), qsizetype(kMovedFiches));
        QStringList expected { QStringLiteral("Vorn/VornData.json") };
        for (const LinkItem &item : data->items) {
            QCOMPARE(item.attachments.size(), qsizetype(1));
            const QString copy = item.attachments.first().filePath;
            QCOMPARE(QFileInfo(copy).absolutePath(), QDir(chosen).filePath(QStringLiteral("Vorn_Attachments")));
            const int i = item.title.section(u' ', 1).toInt();
            QCOMPARE(readAll(copy), movedContent(i));
            expected.append(QDir(chosen).relativeFilePath(copy));
        }
        expected.sort();
        QCOMPARE(dataAt(chosen), expected);
        QVERIFY2(dataAt(left).isEmpty(),
            qPrintable(QStringLiteral("kill %1, left at %2: %3").arg(kill).arg(left, dataAt(left).join(u' '))));
        QVERIFY(!QFileInfo::exists(home.dataFolder() + QStringLiteral("/PendingMove.txt")));
    }
    qInfo("%d of 16 kills fell inside a move", midMove);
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
