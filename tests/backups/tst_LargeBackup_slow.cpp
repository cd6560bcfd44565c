// Large attachments: contents are streamed, never held in memory whole, and archives past
// 4 GiB use ZIP64. Sparse source files keep the set-up cheap; the archives themselves are real.
#include "TestSupport.h"
#include "ZipFixture.h"

#include "backups/BackupService.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTest>

#include <memory>
#include <sys/resource.h>

using namespace TestSupport;

namespace
{

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;

qint64 peakResidentBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// A file of `size` bytes, all zero but one marker at each end, holding almost no disk space.
QString makeSparseFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    file.write("head");
    file.seek(size - 4);
    file.write("tail");
    return path;
}

bool sameEnds(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    const QByteArray head = file.read(4);
    file.seek(size - 4);
    return head == "head" && file.read(4) == "tail";
}

bool enoughSpace(const QString &folder, qint64 bytes)
{
    return QStorageInfo(folder).bytesAvailable() > bytes;
}

} // namespace

class TestLargeBackup : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void exportAndRestore_oneGiB_staysSmallInMemory();
    void archive_pastFourGiB_usesZip64();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestLargeBackup::exportAndRestore_oneGiB_staysSmallInMemory()
{
    if (!enoughSpace(m_home->root(), 4 * kGiB))
        QSKIP("needs 4 GiB of free disk space");
    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    backups.setAutoBackupEnabled(false);
    // A copy in the attachments folder, as attaching makes it: only those go into a backup.
    const QString big = makeSparseFile(store.folder().attachmentsFolder() + QStringLiteral("/film.mkv"), kGiB);
    QVERIFY(!big.isEmpty());
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Film");
    item.path = big;
    item.category = fallbackCategory();
    item.kind = LinkKind::file;
    item.attachments = { Attachment { QUuid::createUuid(), QStringLiteral("film.mkv"), big } };
    store.addItem(item);

    const qint64 before = peakResidentBytes();
    const QString archive = m_home->root() + QStringLiteral("/big.vornbackup");
    QElapsedTimer timer;
    timer.start();
    const BackupOutcome outcome = backups.exportBackupTo(archive);
    const qint64 exportMs = timer.restart();
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QVERIFY(QFileInfo(archive).size() > kGiB);
    const qint64 afterExport = peakResidentBytes();

    QVERIFY(QFile::remove(big)); // room for the restore
    const RestoreOutcome restored = backups.restoreBackup(archive);
    const qint64 restoreMs = timer.elapsed();
    QVERIFY2(restored.outcome == BackupWork::RestoreResult::Outcome::restored, qPrintable(restored.error));
    const qint64 afterRestore = peakResidentBytes();
    QCOMPARE(store.items().size(), 1);
    QVERIFY(sameEnds(store.items().first().attachments.first().filePath, kGiB));

    qInfo("1 GiB attachment: export %lld ms, restore %lld ms; peak resident %lld MiB before, %lld after export, "
          "%lld after restore",
        exportMs, restoreMs, before / kMiB, afterExport / kMiB, afterRestore / kMiB);
    QVERIFY(afterExport < 100 * kMiB);
    QVERIFY(afterRestore < 100 * kMiB);
}

void TestLargeBackup::archive_pastFourGiB_usesZip64()
{
    if (!enoughSpace(m_home->root(), 11 * kGiB))
        QSKIP("needs 11 GiB of free disk space");
    const qint64 size = 4 * kGiB + 300 * kMiB;
    const QString folder = m_home->root() + QStringLiteral("/VornExport-BIG");
    QVERIFY(!makeSparseFile(folder + QStringLiteral("/attachments/huge.bin"), size).isEmpty());
    writeFile(folder + QStringLiteral("/attachments/after.txt"), "a small entry beside it");
    const QString archive = m_home->root() + QStringLiteral("/huge.vornbackup");
    QString error;
    QVERIFY2(ZipArchive::compressFolder(folder, archive, &error), qPrintable(error));
    QVERIFY(QFileInfo(archive).size() > size);

    if (ZipFixture::haveInfoZip()) {
        const ZipFixture::Run test = ZipFixture::run(QStringLiteral("unzip"), { QStringLiteral("-tq"), archive });
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        const QMap<QString, QString> methods = ZipFixture::zipinfoMethods(archive);
        QCOMPARE(methods.value(QStringLiteral("VornExport-BIG/attachments/huge.bin")), QStringLiteral("stor"));
    }

    QVERIFY(QDir(folder).removeRecursively());
    const QString target = m_home->root() + QStringLiteral("/back");
    QVERIFY(QDir().mkpath(target));
    QVERIFY2(ZipArchive::extract(archive, target, &error), qPrintable(error));
    QVERIFY(sameEnds(target + QStringLiteral("/VornExport-BIG/attachments/huge.bin"), size));
    QCOMPARE(readFile(target + QStringLiteral("/VornExport-BIG/attachments/after.txt")),
        QByteArray("a small entry beside it"));
}

VORN_GUILESS_TEST_MAIN(TestLargeBackup)
#include "tst_LargeBackup_slow.moc"
