/*
 * Checks automatic backups: the snapshot's name and content, what a failed write leaves behind,
 * which old snapshots are pruned, the timer and the opening of the folder. init makes an isolated
 * home, a console capture and a fixed time; a test that needs records then calls makeStore, which
 * loads a store in that home and builds the service on it with m_clock. The tests judge the
 * service by the files on disk, the store's last backup date, the history and the console lines.
 * The timer is read or fired by hand, so no test waits for a real interval.
 */
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "backups/BackupService.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace TestSupport;

namespace
{

// The id is new at each call, so two records with the same title still differ. The title also ends
// the address, so it should be plain text that fits in one.
LinkItem fiche(const QString &title)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://example.org/") + title;
    item.category = fallbackCategory();
    item.createdAt = Timestamp::fromReferenceSeconds(790000000);
    return item;
}

} // namespace

// Qt Test runs the private slots, with init and cleanup around each test and each row of a _data
// function, so no row sees the files or history of another.
class TestAutoBackup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void snapshotFileName_data();
    void snapshotFileName();
    void performAutoBackup_writesSnapshotAndRecordsIt();
    void performAutoBackup_folderUnusable_logsAndChangesNothing();
    void performAutoBackup_interruptedWrite_leavesNoSnapshot();
    void cleanOldAutoBackups_keepsTenNewestSnapshotsOnly();
    void timer_followsEverySettingAssignment();
    void timer_firesAfterOneFullIntervalOnly();
    void openAutoBackupsFolder_revealsIt_data();
    void openAutoBackupsFolder_revealsIt();

private:
    // The path is spelled out here rather than asked of the service, so a service that wrote
    // elsewhere would fail the tests.
    QString snapshotsFolder() const { return m_home->dataFolder() + QStringLiteral("/AutoBackups"); }
    QStringList snapshots() const
    {
        // Without QDir::Hidden and with QDir::Files, dot files and folders that resemble snapshots
        // are not counted. Sorting by name gives the order of time as long as the seconds in the
        // names have the same number of digits.
        return QDir(snapshotsFolder())
            .entryList({ QStringLiteral("AutoBackup-*.vornbackup") }, QDir::Files, QDir::Name);
    }
    // A store and its backups, whose intervals last `scale` times the real ones and whose
    // time is m_clock's.
    void makeStore(double scale);

    // Holds a default time until init sets one. The service gets its address, so the clock has to
    // outlive the service.
    SettableClock m_clock { Timestamp() };
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ConsoleCapture> m_console;
    std::unique_ptr<RecordingWorkspace> m_workspace;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<BackupService> m_backups;
};

void TestAutoBackup::init()
{
    // The half second makes the names and saved dates carry a fraction, and one half is exact in
    // binary, so times can be compared for equality.
    m_clock.set(Timestamp::fromReferenceSeconds(800000000.5));
    m_home = std::make_unique<IsolatedHome>();
    m_console = std::make_unique<ConsoleCapture>();
    m_workspace = std::make_unique<RecordingWorkspace>();
}

void TestAutoBackup::cleanup()
{
    // Reverse order of creation: the service goes before the store it was built on, and the store
    // before the home that holds its files.
    m_backups.reset();
    m_store.reset();
    m_workspace.reset();
    m_console.reset();
    m_home.reset();
}

void TestAutoBackup::makeStore(double scale)
{
    BackupService::Options options;
    options.timerScale = scale;
    options.clock = &m_clock;
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    // The records are loaded before the service is built on the store.
    m_store->load();
    m_backups = std::make_unique<BackupService>(*m_store, options);
    // Drops what loading and construction may have printed, so a test counts just the lines of its
    // own actions.
    m_console->clear();
}

void TestAutoBackup::snapshotFileName_data()
{
    QTest::addColumn<double>("unixSeconds");
    QTest::addColumn<QString>("name");
    // The name keeps at least one decimal, so a whole second ends in ".0". The other rows ask for
    // the shortest digits, 1797587467.1 and not a long binary tail, and the round billion rules
    // out an exponent form.
    QTest::newRow("whole second") << 1797587467.0 << "AutoBackup-1797587467.0.vornbackup";
    QTest::newRow("quarter") << 1797587467.25 << "AutoBackup-1797587467.25.vornbackup";
    QTest::newRow("tenth") << 1797587467.1 << "AutoBackup-1797587467.1.vornbackup";
    QTest::newRow("microseconds") << 1797587467.123456 << "AutoBackup-1797587467.123456.vornbackup";
    QTest::newRow("round billion") << 1000000000.0 << "AutoBackup-1000000000.0.vornbackup";
}

void TestAutoBackup::snapshotFileName()
{
    QFETCH(double, unixSeconds);
    QFETCH(QString, name);
    // The rows give Unix seconds while Timestamp counts from another origin, so the offset is
    // taken off here and the name must bring it back without a rounding tail.
    QCOMPARE(autoBackupFileName(Timestamp::fromReferenceSeconds(unixSeconds - Timestamp::kReferenceOffset)), name);
}

void TestAutoBackup::performAutoBackup_writesSnapshotAndRecordsIt()
{
    makeStore(1.0);
    m_store->addItem(fiche(QStringLiteral("A")));
    m_store->addCategory(QStringLiteral("Travail"));
    // The clock moves only when a test sets or advances it, so this time must come back exactly in
    // the snapshot, its name, the store and the history.
    const Timestamp taken = m_clock.time();

    m_backups->performAutoBackup();

    QVERIFY(m_console->lines().isEmpty());
    QCOMPARE(snapshots().size(), 1);
    const QString path = snapshotsFolder() + QLatin1Char('/') + snapshots().first();
    QString error;
    const auto snapshot = DataFileCodec::decode(readFile(path), &error);
    QVERIFY2(snapshot, qPrintable(error));
    QCOMPARE(snapshot->items, m_store->items());
    QCOMPARE(snapshot->categories, m_store->categories());
    // The snapshot carries its own time as last backup date, not the date that stood before it.
    QCOMPARE(snapshot->lastBackupDate, std::optional(taken));
    QCOMPARE(snapshots().first(), autoBackupFileName(taken));
    // Recorded like any backup: the last backup date (saved) and a history entry.
    QCOMPARE(m_store->lastBackupDate(), std::optional(taken));
    // The date must reach the disk before the data file is read back on the next line.
    QVERIFY(m_store->flush());
    QCOMPARE(DataFileCodec::decode(readFile(m_home->dataFile()), &error)->lastBackupDate, m_store->lastBackupDate());
    QCOMPARE(m_backups->backupHistory().size(), 1);
    QCOMPARE(m_backups->backupHistory().first().filePath, path);
    QCOMPARE(m_backups->backupHistory().first().fileSize, QFileInfo(path).size());
    QCOMPARE(m_backups->backupHistory().first().date, taken);
    QVERIFY(!m_backups->isBackupOverdue());
    // 3 * 86400 + 1 is 259201 seconds, three days and one second, which must count as overdue,
    // while a backup just taken must not.
    m_clock.advance(std::chrono::seconds(3 * 86400 + 1));
    QVERIFY(m_backups->isBackupOverdue());
}

void TestAutoBackup::performAutoBackup_folderUnusable_logsAndChangesNothing()
{
    makeStore(1.0);
    // A plain file at the folder's path stops the folder from being made even for an
    // administrator, whom missing permissions would not stop.
    writeFile(snapshotsFolder(), "a file where the folder belongs");

    m_backups->performAutoBackup();

    QCOMPARE(m_console->lines().size(), 1);
    QVERIFY2(m_console->lines().first().startsWith(QStringLiteral("❌ Auto-backup error: ")),
        qPrintable(m_console->lines().first()));
    // The line must be longer than its prefix, so that it names a reason for the failure.
    QVERIFY(m_console->lines().first().size() > QStringLiteral("❌ Auto-backup error: ").size());
    QVERIFY(!m_store->lastBackupDate());
    QVERIFY(m_backups->backupHistory().isEmpty());
    QCOMPARE(readFile(snapshotsFolder()), QByteArray("a file where the folder belongs"));
}

void TestAutoBackup::performAutoBackup_interruptedWrite_leavesNoSnapshot()
{
    makeStore(1.0);
    LinkItem big = fiche(QStringLiteral("A"));
    // 20000 characters of notes make the snapshot far larger than the 4096 bytes allowed below, so
    // the write breaks off after it has begun.
    big.notes = QString(20000, QLatin1Char('n'));
    m_store->addItem(big);
    // The folder exists beforehand, so the failure comes from writing the file and not from making
    // the folder.
    QVERIFY(QDir().mkpath(snapshotsFolder()));
    m_console->clear();
    {
        // The limit lasts for this block, so the checks after it run without it.
        const FileSizeLimit full(4096);
        m_backups->performAutoBackup();
    }
    QCOMPARE(m_console->lines().size(), 1);
    QVERIFY(m_console->lines().first().startsWith(QStringLiteral("❌ Auto-backup error: ")));
    // Hidden entries are listed too, so a temporary file left under a dot name would also fail the
    // test.
    QCOMPARE(QDir(snapshotsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!m_store->lastBackupDate());
    QVERIFY(m_backups->backupHistory().isEmpty());
}

void TestAutoBackup::cleanOldAutoBackups_keepsTenNewestSnapshotsOnly()
{
    makeStore(1.0);
    // What the user may have put there is neither counted nor deleted.
    const QStringList foreign { QStringLiteral("notes.txt"), QStringLiteral(".AutoBackup-1.0.vornbackup"),
        QStringLiteral("AutoBackup-1.0.json"), QStringLiteral("Mine.vornbackup"), QStringLiteral("Mine.kept"),
        QStringLiteral("AutoBackup-x.vornbackup.kept") };
    // A folder whose name fits the snapshot pattern must survive the pruning as well.
    QVERIFY(QDir().mkpath(snapshotsFolder() + QStringLiteral("/AutoBackup-folder.vornbackup")));
    for (const QString &name : foreign)
        writeFile(snapshotsFolder() + QLatin1Char('/') + name, "mine");

    QStringList written;
    for (int i = 0; i < 12; ++i) {
        m_backups->performAutoBackup();
        // The newest entry comes first in the history, so this list grows from the oldest snapshot
        // to the newest.
        written.append(QFileInfo(m_backups->backupHistory().first().filePath).fileName());
        // No wait: the files' creation times may be equal, and the names' times tell them apart.
        m_clock.advance(std::chrono::seconds(1));
    }

    // Twelve were written and ten stay, so the list without its first two names remains, in the
    // same order of time.
    QCOMPARE(snapshots(), written.mid(2));
    QCOMPARE(m_backups->backupHistory().size(), 12); // entries of deleted snapshots stay

    // The snapshot taken before a loss received from another machine outlives the ten the timer
    // turns over, until the next loss takes its place.
    const QString beforeLoss = QFileInfo(m_backups->snapshotBeforeLoss()).fileName();
    QVERIFY(!beforeLoss.isEmpty());
    for (int i = 0; i < 12; ++i) {
        // The clock moves before the backup here, so the first of these snapshots cannot take the
        // name of the one made before the loss.
        m_clock.advance(std::chrono::seconds(1));
        m_backups->performAutoBackup();
    }
    QVERIFY(snapshots().contains(beforeLoss));
    // Ten from the timer's turnover and the one kept beside them.
    QCOMPARE(snapshots().size(), 11);
    m_clock.advance(std::chrono::seconds(1));
    const QString nextLoss = QFileInfo(m_backups->snapshotBeforeLoss()).fileName();
    // The second loss ends the protection of the first snapshot, and twelve further backups then
    // push that one out by age.
    for (int i = 0; i < 12; ++i) {
        m_clock.advance(std::chrono::seconds(1));
        m_backups->performAutoBackup();
    }
    QVERIFY(!snapshots().contains(beforeLoss));
    QVERIFY(snapshots().contains(nextLoss));
    // Nothing named after the deleted snapshot with ".kept" added may stay behind either.
    QVERIFY(!QFileInfo::exists(snapshotsFolder() + QLatin1Char('/') + beforeLoss + QStringLiteral(".kept")));
    // The user's own files, whatever their ending, stay through all of it.
    for (const QString &name : foreign)
        QVERIFY2(QFileInfo::exists(snapshotsFolder() + QLatin1Char('/') + name), qPrintable(name));
    for (const QString &name : foreign)
        QVERIFY2(QFileInfo::exists(snapshotsFolder() + QLatin1Char('/') + name), qPrintable(name));
    QVERIFY(QFileInfo(snapshotsFolder() + QStringLiteral("/AutoBackup-folder.vornbackup")).isDir());
}

void TestAutoBackup::timer_followsEverySettingAssignment()
{
    makeStore(0.001);
    // Fifteen minutes are 900000 ms, and the scale of 0.001 makes that 900, so the expected values
    // read as seconds.
    QCOMPARE(m_backups->autoBackupTimerInterval(), 900); // the start: on, fifteen minutes
    m_backups->setAutoBackupIntervalOption(AutoBackupInterval::fiveMinutes);
    QCOMPARE(m_backups->autoBackupTimerInterval(), 300);
    m_backups->setAutoBackupIntervalOption(AutoBackupInterval::oneDay);
    QCOMPARE(m_backups->autoBackupTimerInterval(), 86400);
    m_backups->setAutoBackupEnabled(false);
    // -1 is the answer while no timer runs.
    QCOMPARE(m_backups->autoBackupTimerInterval(), -1);
    // An interval chosen while backups are off starts nothing but is remembered: switching on
    // again gives 3600, not the former 86400.
    m_backups->setAutoBackupIntervalOption(AutoBackupInterval::oneHour);
    QCOMPARE(m_backups->autoBackupTimerInterval(), -1);
    m_backups->setAutoBackupEnabled(true);
    QCOMPARE(m_backups->autoBackupTimerInterval(), 3600);

    // The program itself keeps the real intervals.
    BackupService real(*m_store);
    // Default options leave the scale at one. The fifteen minutes also show that the hour set on
    // the other service does not pass through the shared store.
    QCOMPARE(real.autoBackupTimerInterval(), 900 * 1000);
}

void TestAutoBackup::timer_firesAfterOneFullIntervalOnly()
{
    // Driven through the timer itself, not the clock: what it would do when its time comes.
    makeStore(1.0);
    // Looked up anew at each use, because switching off removes the timer and a stored pointer
    // would dangle.
    const auto timer = [&] { return m_backups->findChild<QTimer *>(); };
    const int fifteenMinutes = 900 * 1000;
    m_backups->setAutoBackupEnabled(false);
    QVERIFY(!timer());
    m_backups->setAutoBackupEnabled(true);
    QVERIFY(timer() && timer()->isActive() && !timer()->isSingleShot());
    // Real milliseconds, since the scale is 1.0 here.
    QCOMPARE(timer()->interval(), fifteenMinutes);
    // Nothing at once when switched on: a whole interval lies ahead.
    QVERIFY(timer()->remainingTime() > fifteenMinutes - 60 * 1000);
    // Delivers calls already queued, so a snapshot posted by switching on would show up in the
    // next check.
    QCoreApplication::sendPostedEvents();
    QVERIFY(snapshots().isEmpty());

    // Assigning the same value starts the count again: even a stopped timer runs anew.
    timer()->stop();
    m_backups->setAutoBackupIntervalOption(AutoBackupInterval::fifteenMinutes);
    QVERIFY(timer()->isActive());
    QVERIFY(timer()->remainingTime() > fifteenMinutes - 60 * 1000);
    // Starting again must not leave a second timer beside the first, or snapshots would be taken
    // twice.
    QCOMPARE(m_backups->findChildren<QTimer *>().size(), 1);

    // Its time comes: the snapshot runs as a queued call on the main thread, not inside the
    // timer's own signal.
    QVERIFY(QMetaObject::invokeMethod(timer(), "timeout", Qt::DirectConnection));
    QVERIFY(snapshots().isEmpty());
    // Delivers just the queued calls meant for the service, and one firing must give exactly one
    // snapshot.
    QCoreApplication::sendPostedEvents(m_backups.get(), QEvent::MetaCall);
    QCOMPARE(snapshots().size(), 1);
    QCOMPARE(m_backups->backupHistory().size(), 1);

    // Switched off, no timer is left to fire.
    m_backups->setAutoBackupEnabled(false);
    QVERIFY(m_backups->findChildren<QTimer *>().isEmpty());
}

void TestAutoBackup::openAutoBackupsFolder_revealsIt_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::newRow("folder created") << false;
    QTest::newRow("a file in the way") << true;
}

void TestAutoBackup::openAutoBackupsFolder_revealsIt()
{
    QFETCH(bool, blocked);
    makeStore(1.0);
    if (blocked)
        writeFile(snapshotsFolder(), "x");

    m_backups->openAutoBackupsFolder(*m_workspace);

    // The folder is revealed in both rows, even when it could not be created; the console line is
    // what tells the failure.
    QCOMPARE(m_workspace->revealed, QStringList { m_backups->autoBackupsFolder() });
    QCOMPARE(QFileInfo(snapshotsFolder()).isDir(), !blocked);
    if (blocked) {
        QCOMPARE(m_console->lines().size(), 1);
        QVERIFY(
            m_console->lines().first().startsWith(QStringLiteral("❌ Impossible de créer le dossier AutoBackups : ")));
    } else {
        QVERIFY(m_console->lines().isEmpty());
    }
}

VORN_GUILESS_TEST_MAIN(TestAutoBackup)
#include "tst_AutoBackup.moc"
