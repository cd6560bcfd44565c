#include "../backups/FileSizeLimit.h"
#include "MountSupport.h"
#include "TestSupport.h"
#include "TreeSnapshot.h"

#include "backups/BackupService.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TestSupport;

// Writes that run out of room: on a small tmpfs made by the test where it may mount one
// (running as root), otherwise with RLIMIT_FSIZE, which fails every write past a size as a
// full disk does. Each time the files that were there stay byte-identical, the failure is
// logged (or shown) and no temporary file remains.
class TestFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outOfRoom_keepsEverything_data();
    void outOfRoom_keepsEverything();

private:
    // Leaves about `bytes` free on the small file system (tmpfs mode).
    void leaveFree(qint64 bytes);

    bool m_canMount = false;
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<MountSupport::Mounted> m_mount;
};

namespace
{

QString bigNotes(int bytes)
{
    return QString(bytes, QLatin1Char('n'));
}

} // namespace

void TestFullDisk::initTestCase()
{
    IsolatedHome probe;
    QString why;
    m_canMount = MountSupport::mountTmpfs(probe.dataHome(), 1 << 20, &why);
    if (m_canMount) {
        MountSupport::unmount(probe.dataHome());
        qInfo("full disk made with a tmpfs of 4 MiB over the data folders");
    } else {
        qInfo("full disk made with RLIMIT_FSIZE (SIGXFSZ ignored); cannot mount a tmpfs: %s", qPrintable(why));
    }
}

void TestFullDisk::init()
{
    m_home = std::make_unique<IsolatedHome>();
}

void TestFullDisk::cleanup()
{
    m_mount.reset();
    m_home.reset();
}

void TestFullDisk::leaveFree(qint64 bytes)
{
    const QString filler = m_home->dataHome() + QStringLiteral("/filler");
    QFile file(filler);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    while (MountSupport::freeBytes(m_home->dataHome()) > bytes) {
        if (file.write(block) != block.size())
            break;
    }
    file.close();
    QVERIFY(MountSupport::freeBytes(m_home->dataHome()) <= bytes);
}

void TestFullDisk::outOfRoom_keepsEverything_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<qint64>("room"); // free bytes (tmpfs) or file size limit (RLIMIT_FSIZE)
    struct Case {
        const char *name;
        const char *operation;
        qint64 room;
    };
    const Case cases[] = {
        { "save larger than the free space", "save", qint64(64) << 10 },
        { "save with nothing free", "save", 0 },
        { "attachment larger than the free space", "attach", qint64(256) << 10 },
        { "attachment with nothing free", "attach", 0 },
        { "export out of room", "export", qint64(256) << 10 },
        { "restore out of room", "restore", qint64(256) << 10 },
    };
    // Both ways where the test may mount; the file size limit alone elsewhere.
    for (const bool tmpfs : { true, false }) {
        if (tmpfs && !m_canMount)
            continue;
        for (const Case &c : cases)
            QTest::addRow("%s: %s", tmpfs ? "tmpfs" : "RLIMIT_FSIZE", c.name)
                << tmpfs << QString::fromLatin1(c.operation) << c.room;
    }
}

void TestFullDisk::outOfRoom_keepsEverything()
{
    QFETCH(bool, tmpfs);
    QFETCH(QString, operation);
    QFETCH(qint64, room);
    if (tmpfs) {
        QVERIFY(MountSupport::mountTmpfs(m_home->dataHome(), 4 << 20));
        m_mount = std::make_unique<MountSupport::Mounted>(m_home->dataHome());
    }

    // A store with some data and one attachment, and an earlier backup beside it.
    const QString backups = m_home->dataHome() + QStringLiteral("/Sauvegardes");
    const QString destination = backups + QStringLiteral("/Sauvegarde-Vorn.vornbackup");
    const QString archive = m_home->root() + QStringLiteral("/big.vornbackup"); // off the small file system
    QUuid id;
    {
        ConsoleCapture quiet;
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        BackupService service(store);
        LinkItem item;
        item.id = id = QUuid::createUuid();
        item.title = QStringLiteral("Fiche");
        item.path = QStringLiteral("https://exemple.fr");
        item.category = fallbackCategory();
        item.notes = bigNotes(20000);
        store.addItem(item);
        if (operation == QLatin1String("export") || operation == QLatin1String("restore"))
            store.attachFile(id, m_home->makeFile(QStringLiteral("gros.bin"), QByteArray(1 << 20, 'g')));
        if (operation == QLatin1String("restore")) {
            // The archive holds one big attachment that no longer fits.
            QVERIFY(service.exportBackupTo(archive).ok);
            const Attachment gros = store.items().at(0).attachments.at(0);
            store.removeAttachment(id, gros.id, gros.filePath);
        }
        store.attachFile(id, m_home->makeFile(QStringLiteral("petit.txt"), "petit"));
        QDir().mkpath(backups);
        writeFile(destination, "the previous backup");
    }
    const QString big = m_home->makeFile(QStringLiteral("grand.bin"), QByteArray(1 << 20, 'G'));

    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService service(store);
    QCOMPARE(store.items().size(), 1);
    const QList<LinkItem> itemsBefore = store.items();
    const auto lastBackupBefore = store.lastBackupDate();
    const auto historyBefore = service.backupHistory();
    QSignalSpy saveFailed(&store, &LinkStore::saveFailed);
    console.clear();
    const TreeSnapshot::Tree before = TreeSnapshot::take(m_home->dataHome());

    RestoreOutcome restored;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (m_mount)
            leaveFree(room);
        else
            limit = std::make_unique<FileSizeLimit>(rlim_t(room));
        if (operation == QLatin1String("save")) {
            LinkItem item = itemsBefore.at(0);
            item.id = QUuid::createUuid();
            item.notes = bigNotes(300000);
            store.addItem(item);
            // While the disk is still full: the save runs on a worker.
            QVERIFY(!store.flush());
        } else if (operation == QLatin1String("attach")) {
            store.attachFile(id, big);
        } else if (operation == QLatin1String("export")) {
            QVERIFY(!service.exportBackupTo(destination).ok);
        } else {
            restored = service.restoreBackup(archive);
        }
    }
    QFile::remove(m_home->dataHome() + QStringLiteral("/filler"));

    if (operation == QLatin1String("save")) {
        QVERIFY(console.contains(QStringLiteral("❌ Erreur save:")));
        QCOMPARE(saveFailed.size(), 1);
    } else if (operation == QLatin1String("attach")) {
        QVERIFY(console.contains(QStringLiteral("Erreur copie fichier :")));
        QCOMPARE(store.items(), itemsBefore);
    } else if (operation == QLatin1String("export")) {
        QVERIFY(console.contains(QStringLiteral("❌ Erreur export :")));
        QCOMPARE(store.lastBackupDate(), lastBackupBefore);
        QCOMPARE(service.backupHistory(), historyBefore);
    } else {
        QCOMPARE(restored.outcome, BackupWork::RestoreResult::Outcome::failed);
        QVERIFY(!restored.error.isEmpty());
        QCOMPARE(store.items(), itemsBefore);
    }
    const TreeSnapshot::Tree after = TreeSnapshot::take(m_home->dataHome());
    QVERIFY2(after == before, qPrintable(TreeSnapshot::difference(before, after)));
    QCOMPARE(QDir(m_home->tempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // Once there is room again the next change saves everything memory holds.
    console.clear();
    store.addCategory(QStringLiteral("Après"));
    QVERIFY(store.flush());
    QVERIFY2(!console.contains(QStringLiteral("❌ Erreur save:")), qPrintable(console.lines().join(QLatin1Char('\n'))));
    LinkStore reread(Paths::applicationSupportDirectory());
    reread.load();
    QCOMPARE(reread.items(), store.items());
}

VORN_GUILESS_TEST_MAIN(TestFullDisk)
#include "tst_FullDisk.moc"
