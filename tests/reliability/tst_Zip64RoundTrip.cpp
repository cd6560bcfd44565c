/*
 * Writes a data file with 656 records of 100 small attachments each, exports it, deletes the
 * attachment folder, restores from the archive and compares each file's name and content. The data
 * file is written directly and must be in place before the store loads. The same store then serves
 * the export, the restore and the final comparison.
 */
#include "../backups/ZipFixture.h"
#include "MountSupport.h"
#include "TestSupport.h"

#include "backups/BackupService.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace TestSupport;

// An export that needs ZIP64 for its number of entries (more than 65,535) and its restore:
// every attachment comes back whole, and Info-ZIP's own test accepts the archive.
class TestZip64RoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void manyEntries_exportAndRestore();

private:
    std::unique_ptr<IsolatedHome> m_home;
    // Declared after m_home, so it is destroyed first: the mount lies on the home's root.
    MountSupport::Mounted m_mount;
};

void TestZip64RoundTrip::init()
{
    m_home = std::make_unique<IsolatedHome>();
    // 65,600 small files twice over: a tmpfs spares the disk where the test may mount one.
    QString why;
    // 3 GiB, or 3,221,225,472 bytes; the cast comes before the shift because the result does not
    // fit a 32-bit int.
    if (MountSupport::mountTmpfs(m_home->root(), qint64(3) << 30, &why)) {
        m_mount.reset(m_home->root());
        // A fresh mount hides whatever the directory held, so the subfolders are made again inside
        // it.
        for (const char *sub : { "data", "tmp", "config" })
            QDir(m_home->root()).mkpath(QLatin1String(sub));
        qInfo("running on a private tmpfs");
    } else {
        qInfo("running on the disk (cannot mount a tmpfs: %s)", qPrintable(why));
    }
}

void TestZip64RoundTrip::cleanup()
{
    // Before the reset, while the directory under the mount still exists.
    m_mount.release();
    m_home.reset();
}

void TestZip64RoundTrip::manyEntries_exportAndRestore()
{
    constexpr int kFiches = 656;
    // A classic ZIP end record counts entries in 16 bits, so the product has to stay above 65,535.
    constexpr int kPerFiche = 100; // 65,600 attachments, 65,602 entries with the data file and folder
    const QString folder = m_home->attachmentsFolder();
    QVERIFY(QDir().mkpath(folder));
    SavedData data;
    data.categories = { fallbackCategory() };
    for (int f = 0; f < kFiches; ++f) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Fiche %1").arg(f);
        item.path = QStringLiteral("https://exemple.fr/%1").arg(f);
        item.category = fallbackCategory();
        item.createdAt = Timestamp::fromReferenceSeconds(800000000 + f);
        for (int a = 0; a < kPerFiche; ++a) {
            const QString name = QStringLiteral("p%1-%2.txt").arg(f).arg(a);
            // The content carries both indices, so a swapped file is noticed: p3-7.txt holds
            // "pièce 3/7".
            writeFile(QDir(folder).filePath(name), QStringLiteral("pièce %1/%2").arg(f).arg(a).toUtf8());
            item.attachments.append(Attachment { QUuid::createUuid(), name, QDir(folder).filePath(name) });
        }
        data.items.append(item);
    }
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), DataFileCodec::encode(data));

    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    QCOMPARE(store.items().size(), kFiches);
    const QString archive = m_home->root() + QStringLiteral("/many.vornbackup");
    const BackupOutcome outcome = backups.exportBackupTo(archive);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    {
        // The block ends the reader's life before unzip and the restore open the same archive.
        ZipArchive zip;
        QString error;
        QVERIFY2(zip.open(archive, &error), qPrintable(error));
        QCOMPARE(zip.entries().size(), kFiches * kPerFiche + 2);
    }
    if (ZipFixture::haveInfoZip()) {
        const ZipFixture::Run test = ZipFixture::run(QStringLiteral("unzip"), { QStringLiteral("-tq"), archive });
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        qInfo("unzip -t: %s", qPrintable(test.output.trimmed()));
    } else {
        qInfo("Info-ZIP is not installed: unzip -t skipped");
    }

    // As on a new machine: nothing of the old copies is left; the restore brings them back.
    QVERIFY(QDir(folder).removeRecursively());
    const RestoreOutcome restoredOutcome = backups.restoreBackup(archive);
    QVERIFY2(
        restoredOutcome.outcome == BackupWork::RestoreResult::Outcome::restored, qPrintable(restoredOutcome.error));
    QCOMPARE(store.items().size(), kFiches);
    int checked = 0;
    for (int f = 0; f < kFiches; ++f) {
        const LinkItem &item = store.items().at(f);
        QCOMPARE(item.attachments.size(), kPerFiche);
        for (int a = 0; a < kPerFiche; ++a) {
            const Attachment &attachment = item.attachments.at(a);
            QCOMPARE(attachment.fileName, QStringLiteral("p%1-%2.txt").arg(f).arg(a));
            // Read through the path in the restored item, which proves that the record and the
            // file on disk belong together.
            QCOMPARE(readFile(attachment.filePath), QStringLiteral("pièce %1/%2").arg(f).arg(a).toUtf8());
            ++checked;
        }
    }
    // 656 × 100, which confirms that the loops compared the full set.
    QCOMPARE(checked, 65600);
}

VORN_GUILESS_TEST_MAIN(TestZip64RoundTrip)
#include "tst_Zip64RoundTrip.moc"
