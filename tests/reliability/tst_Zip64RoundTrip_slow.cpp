#include "../backups/ZipFixture.h"
#include "TestSupport.h"

#include "backups/BackupService.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTest>

#include <memory>

using namespace TestSupport;

// An export and restore of one attachment larger than 4 GiB (a sparse file, so the set-up is
// cheap; the archive and the restored copy are real), checked with Info-ZIP's unzip -t.
class TestZip64RoundTripSlow : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void hugeAttachment_exportAndRestore();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestZip64RoundTripSlow::hugeAttachment_exportAndRestore()
{
    constexpr qint64 kSize = (qint64(4) << 30) + (qint64(5) << 20) + 3;
    if (QStorageInfo(m_home->root()).bytesAvailable() < 3 * kSize)
        QSKIP("needs about 13 GiB of free disk space");
    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Disque");
    item.path = QStringLiteral("https://exemple.fr");
    item.category = fallbackCategory();
    store.addItem(item);
    const QString folder = store.folder().attachmentsFolder();
    // The first copy makes the folder; this one is put there by hand.
    QVERIFY(QDir().mkpath(folder));
    const QString copy = QDir(folder).filePath(QStringLiteral("disque.img"));
    {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("debut") == 5);
        QVERIFY(file.resize(kSize));
        QVERIFY(file.seek(kSize - 3));
        QVERIFY(file.write("fin") == 3);
    }
    // The copy is Vorn's own, as attachFile would have made it, without writing 4 GiB twice.
    LinkItem withCopy = store.items().at(0);
    QVERIFY(store.item(item.id));
    store.deleteItem(withCopy);
    withCopy.attachments = { Attachment { QUuid::createUuid(), QStringLiteral("disque.img"), copy } };
    store.addItem(withCopy);

    const QString archive = m_home->root() + QStringLiteral("/disque.vornbackup");
    const BackupOutcome outcome = backups.exportBackupTo(archive);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QVERIFY(QFileInfo(archive).size() > kSize);
    if (ZipFixture::haveInfoZip()) {
        const ZipFixture::Run test = ZipFixture::run(QStringLiteral("unzip"), { QStringLiteral("-tq"), archive });
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        qInfo("unzip -t: %s", qPrintable(test.output.trimmed()));
    }

    QVERIFY(QFile::remove(copy)); // as on a new machine
    const RestoreOutcome restoredOutcome = backups.restoreBackup(archive);
    QVERIFY2(
        restoredOutcome.outcome == BackupWork::RestoreResult::Outcome::restored, qPrintable(restoredOutcome.error));
    const QString restored = store.items().at(0).attachments.at(0).filePath;
    QFile file(restored);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), kSize);
    QCOMPARE(file.read(5), QByteArray("debut"));
    QVERIFY(file.seek(kSize - 3));
    QCOMPARE(file.read(3), QByteArray("fin"));
}

VORN_GUILESS_TEST_MAIN(TestZip64RoundTripSlow)
#include "tst_Zip64RoundTrip_slow.moc"
