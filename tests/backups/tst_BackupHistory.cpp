/*
 * Checks the backup history that BackupService keeps, a list of BackupLog entries held newest
 * first in memory and written as JSON to BackupHistory.json, and the rule that tells when a backup
 * is overdue. Qt Test calls init() before a test or data row and cleanup() after it, so each run
 * has its own home folder and console capture. start() builds a store, loads it and hands it to a
 * new service, which reads the history file; a test that plants such a file must do so before that
 * call. The tests then compare memory, file content and console lines.
 */
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "backups/BackupLog.h"
#include "backups/BackupService.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace TestSupport;

class TestBackupHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addBackupLog_newestFirstInMemoryAndFile();
    void addBackupLog_unreadableSize_isZero();
    void addBackupLog_fileCannotBeWritten_keepsEntryInMemory();
    void addBackupLog_interruptedWrite_keepsPreviousFile();
    void load_goodFile_ignoresExtraKeys();
    void load_badFile_startsEmptyAndIsReplaced_data();
    void load_badFile_startsEmptyAndIsReplaced();
    void isBackupOverdue_data();
    void isBackupOverdue();
    void isBackupOverdue_storeUsesItsDateAndTheClock();

private:
    QString historyFile() const { return m_home->dataFolder() + QStringLiteral("/BackupHistory.json"); }
    // A store and its backups, as a start makes them.
    void start();

    // Declared in the order they are built. Members are destroyed in reverse, so the service would
    // go before its store and the home folder last, even without cleanup().
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ConsoleCapture> m_console;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<BackupService> m_backups;
};

void TestBackupHistory::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_console = std::make_unique<ConsoleCapture>();
}

void TestBackupHistory::cleanup()
{
    // The service works on a reference to the store, so it has to go first; the home folder goes
    // last, after the objects that use files in it.
    m_backups.reset();
    m_store.reset();
    m_console.reset();
    m_home.reset();
}

void TestBackupHistory::start()
{
    // Assigning m_store below destroys the old store, so on a second start() the old service must
    // be gone by then.
    m_backups.reset();
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    m_store->load();
    m_backups = std::make_unique<BackupService>(*m_store);
}

void TestBackupHistory::addBackupLog_newestFirstInMemoryAndFile()
{
    start();
    // Sizes of 1, 2 and 3 bytes tell the entries apart by fileSize alone.
    const QStringList paths { m_home->makeFile(QStringLiteral("1.vornbackup"), "1"),
        m_home->makeFile(QStringLiteral("2.vornbackup"), "22"),
        m_home->makeFile(QStringLiteral("3.vornbackup"), "333") };
    int changes = 0;
    connect(m_backups.get(), &BackupService::backupHistoryChanged, this, [&] { ++changes; });
    // Drops what the start may have printed, so the check below covers the three additions only.
    m_console->clear();
    for (const QString &path : paths)
        m_backups->addBackupLog(path);

    QVERIFY(m_console->lines().isEmpty());
    QCOMPARE(changes, 3);
    const QList<BackupLog> &history = m_backups->backupHistory();
    QCOMPARE(history.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The last path added comes first: at i = 0 this expects paths[2], the file of 3 bytes.
        QCOMPARE(history[i].filePath, paths[2 - i]);
        QCOMPARE(history[i].fileSize, qint64(3 - i));
    }
    // Equal dates are allowed, because the additions can follow each other faster than the clock
    // advances.
    QVERIFY(history[0].date >= history[1].date && history[1].date >= history[2].date);
    QVERIFY(history[0].id != history[1].id);

    const QByteArray file = readFile(historyFile());
    // The file is compact JSON: an array on one line, with no space after the colons.
    QVERIFY(file.startsWith("[{") && !file.contains('\n') && !file.contains(": "));
    QString error;
    const auto decoded = BackupHistoryCodec::decode(file, &error);
    QVERIFY2(decoded, qPrintable(error));
    // Full equality means that dates and ids survive the round trip through text unchanged.
    QCOMPARE(*decoded, history);

    // And the next start reads it back.
    start();
    QCOMPARE(m_backups->backupHistory(), *decoded);
}

void TestBackupHistory::addBackupLog_unreadableSize_isZero()
{
    start();
    m_console->clear();
    // No such file was made, so its size cannot be read; the entry is still kept, with size 0 and
    // no message.
    m_backups->addBackupLog(m_home->root() + QStringLiteral("/gone.vornbackup"));
    QCOMPARE(m_backups->backupHistory().size(), 1);
    QCOMPARE(m_backups->backupHistory().first().fileSize, qint64(0));
    QVERIFY(m_console->lines().isEmpty());
}

void TestBackupHistory::addBackupLog_fileCannotBeWritten_keepsEntryInMemory()
{
    start();
    QVERIFY(QDir().mkpath(historyFile())); // a folder where the file belongs
    m_console->clear();
    m_backups->addBackupLog(m_home->makeFile(QStringLiteral("a.vornbackup")));
    // The failed write costs one console line and nothing else: the entry stays in the list and
    // the folder in the way is not removed.
    QCOMPARE(m_backups->backupHistory().size(), 1);
    QCOMPARE(m_console->lines().size(), 1);
    QVERIFY2(m_console->lines().first().startsWith(QStringLiteral("⚠️ Erreur historique : ")),
        qPrintable(m_console->lines().first()));
    QVERIFY(QFileInfo(historyFile()).isDir());
}

void TestBackupHistory::addBackupLog_interruptedWrite_keepsPreviousFile()
{
    start();
    const QString backup = m_home->makeFile(QStringLiteral("a.vornbackup"));
    // Twenty entries make the file larger than the 2000 bytes allowed below, so writing twenty-one
    // must hit the limit partway.
    for (int i = 0; i < 20; ++i)
        m_backups->addBackupLog(backup);
    const QByteArray previous = readFile(historyFile());
    QVERIFY(previous.size() > 2000);
    m_console->clear();
    {
        // The inner block ends the life of the limit right after this one write, before the checks
        // run.
        const FileSizeLimit full(2000);
        m_backups->addBackupLog(backup);
    }
    QCOMPARE(m_backups->backupHistory().size(), 21);
    QCOMPARE(m_console->lines().size(), 1);
    QVERIFY(m_console->lines().first().startsWith(QStringLiteral("⚠️ Erreur historique : ")));
    QCOMPARE(readFile(historyFile()), previous);
    // The pattern also matches names that merely begin with BackupHistory.json, so a partial file
    // left beside the real one would show up here.
    QCOMPARE(
        QDir(m_home->dataFolder()).entryList({ QStringLiteral("BackupHistory.json*") }, QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("BackupHistory.json") });
}

void TestBackupHistory::load_goodFile_ignoresExtraKeys()
{
    QVERIFY(QDir().mkpath(m_home->dataFolder()));
    // Keys in another order, an unknown key, escaped slashes and both whole and fractional dates
    // must be accepted. The entries are expected back in file order.
    writeFile(historyFile(), R"([ {"fileSize": 12, "extra": [1], "filePath": "\/b\/new.vornbackup",
        "date": 790000000.5, "id": "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "date": 780000000, "filePath": "/a/old", "fileSize": 0} ])");
    start();
    const QList<BackupLog> expected { { QUuid(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")),
                                          Timestamp::fromReferenceSeconds(790000000.5),
                                          QStringLiteral("/b/new.vornbackup"), 12 },
        { QUuid(QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7")), Timestamp::fromReferenceSeconds(780000000),
            QStringLiteral("/a/old"), 0 } };
    QCOMPARE(m_backups->backupHistory(), expected);
}

void TestBackupHistory::load_badFile_startsEmptyAndIsReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    // A valid id shared by the rows, so that a row fails for the defect in its name and not for
    // its id.
    const QByteArray id = "\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\"";
    QTest::newRow("entry without fileSize") << "[{" + id + R"(,"date":1,"filePath":"/a"}])";
    QTest::newRow("null fileSize") << "[{" + id + R"(,"date":1,"filePath":"/a","fileSize":null}])";
    QTest::newRow("fractional fileSize") << "[{" + id + R"(,"date":1,"filePath":"/a","fileSize":1.5}])";
    QTest::newRow("date as text") << "[{" + id + R"(,"date":"1","filePath":"/a","fileSize":1}])";
    QTest::newRow("id not a UUID") << QByteArray(R"([{"id":"nope","date":1,"filePath":"/a","fileSize":1}])");
    QTest::newRow("filePath missing") << "[{" + id + R"(,"date":1,"fileSize":1}])";
    // One unreadable entry discards the whole list; the good entry before it is not kept.
    QTest::newRow("one bad entry among good ones")
        << "[{" + id + R"(,"date":1,"filePath":"/a","fileSize":1},{"date":1}])";
    QTest::newRow("object, not array") << "{" + id + R"(,"date":1,"filePath":"/a","fileSize":1})";
    QTest::newRow("not JSON") << QByteArray("[{");
}

void TestBackupHistory::load_badFile_startsEmptyAndIsReplaced()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(m_home->dataFolder()));
    writeFile(historyFile(), content);
    start();
    QVERIFY(m_backups->backupHistory().isEmpty());
    // A bad history file is dropped without a message: no line printed since init() may mention
    // the history.
    for (const QString &line : m_console->lines())
        QVERIFY2(!line.contains(QStringLiteral("historique")), qPrintable(line));

    // The next addition overwrites the bad content, so the file must decode again and hold just
    // this entry.
    m_backups->addBackupLog(m_home->makeFile(QStringLiteral("b.vornbackup")));
    QString error;
    const auto decoded = BackupHistoryCodec::decode(readFile(historyFile()), &error);
    QVERIFY2(decoded, qPrintable(error));
    QCOMPARE(*decoded, m_backups->backupHistory());
    QCOMPARE(decoded->size(), 1);
}

void TestBackupHistory::isBackupOverdue_data()
{
    QTest::addColumn<std::optional<Timestamp>>("last");
    QTest::addColumn<bool>("overdue");
    // The same instant is used as the clock in isBackupOverdue(), so the offsets below are exact
    // ages.
    const Timestamp now = Timestamp::fromReferenceSeconds(800000000.25);
    QTest::newRow("never backed up") << std::optional<Timestamp>() << true;
    QTest::newRow("just now") << std::optional(now) << false;
    // Three days are 3 * 86400 = 259200 seconds. The limit itself is not overdue yet; a
    // millisecond more is.
    QTest::newRow("exactly three days") << std::optional(now.addSeconds(-259200)) << false;
    QTest::newRow("three days and a second") << std::optional(now.addSeconds(-259201)) << true;
    QTest::newRow("three days and a millisecond") << std::optional(now.addSeconds(-259200.001)) << true;
    // A last date ahead of the clock, as after the clock was set back, does not count as overdue.
    QTest::newRow("in the future") << std::optional(now.addSeconds(400000)) << false;
}

void TestBackupHistory::isBackupOverdue()
{
    QFETCH(std::optional<Timestamp>, last);
    QFETCH(bool, overdue);
    // The leading :: picks the free function, which this slot of the same name would otherwise
    // hide.
    QCOMPARE(::isBackupOverdue(last, Timestamp::fromReferenceSeconds(800000000.25)), overdue);
}

void TestBackupHistory::isBackupOverdue_storeUsesItsDateAndTheClock()
{
    start();
    // A new store has no last backup date, which counts as overdue.
    QVERIFY(m_backups->isBackupOverdue());
    // The dates lie 100 seconds on either side of the 259200 second limit, so the time the test
    // itself takes cannot tip the result.
    m_store->setLastBackupDate(Timestamp::now().addSeconds(-259100));
    QVERIFY(!m_backups->isBackupOverdue());
    m_store->setLastBackupDate(Timestamp::now().addSeconds(-259300));
    QVERIFY(m_backups->isBackupOverdue());
    m_store->setLastBackupDate(Timestamp::now().addSeconds(86400));
    QVERIFY(!m_backups->isBackupOverdue());
}

// The class with Q_OBJECT is defined in a .cpp, so the moc file included below must carry this
// file's name.
VORN_GUILESS_TEST_MAIN(TestBackupHistory)
#include "tst_BackupHistory.moc"
