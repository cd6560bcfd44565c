// Export of 1 GiB of attachments (200 files of 5 MiB) into a backup archive, beside Info-ZIP
// `zip -0 -r -q` of the same files laid out as the archive; the restore of that archive, beside
// `unzip -q` of it into an empty folder; and the export of 100,000 fiches, each with a small
// copy, beside `zip -0` of the same files followed by `sync` of the archive. Needs about 6 GiB
// of free disk in TMPDIR; set VORN_BENCH_SKIP_BACKUP=1 to leave it out. VORN_BENCH_BACKUP_FICHES
// ("1000,10000,100000,300000") sets the collections the many-copies export is timed at; each is
// kept on disk until the end (about 1.5 GiB more for 300,000).

#include "BenchReport.h"

#include "backups/BackupService.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include <unistd.h>

namespace
{

constexpr int kFiles = 200;
constexpr qint64 kFileSize = 5 << 20;

struct Fixture {
    QTemporaryDir root;
    std::unique_ptr<LinkStore> source; // holds the 200 attachments
    std::unique_ptr<BackupService> sourceBackups;
    std::unique_ptr<LinkStore> restored; // receives the restores
    std::unique_ptr<BackupService> restoredBackups;
    QString layout; // the archive's layout, for zip
    QString archive; // an export, for the restores and unzip

    QString path(const QString &name) const { return root.filePath(name); }
};

void writeOrDie(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        qFatal("cannot write %s", qPrintable(path));
}

void runOrDie(const QString &program, const QStringList &args, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed", qPrintable(program));
}

// Made on first use and let go of before the application object (main).
std::unique_ptr<Fixture> made;

Fixture &fixture()
{
    if (made)
        return *made;
    made = std::make_unique<Fixture>();
    Fixture &f = *made;
    qputenv("TMPDIR", QFile::encodeName(f.root.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(f.path(QStringLiteral("config"))));

    f.source = std::make_unique<LinkStore>(f.path(QStringLiteral("source")));
    f.source->load();
    f.sourceBackups = std::make_unique<BackupService>(*f.source);
    const QDir attachments(f.source->folder().attachmentsFolder());
    QDir().mkpath(attachments.path());
    std::mt19937_64 random(20261218);
    QByteArray bytes(kFileSize, Qt::Uninitialized);
    QList<LinkItem> items;
    for (int i = 0; i < kFiles; ++i) {
        for (qint64 w = 0; w < kFileSize / 8; ++w)
            reinterpret_cast<quint64 *>(bytes.data())[w] = random();
        const QString name = QStringLiteral("Pièce jointe %1.bin").arg(i, 3, 10, QLatin1Char('0'));
        writeOrDie(attachments.filePath(name), bytes);
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Fiche %1 avec pièce jointe").arg(i);
        item.path = QStringLiteral("https://exemple.fr/document/%1").arg(i);
        item.category = fallbackCategory();
        item.attachments.append({ QUuid::createUuid(), name, attachments.filePath(name) });
        items.append(item);
    }
    f.source->replaceAll(items, { fallbackCategory() }, std::nullopt);

    // The layout of an archive (a top folder, the data file, the attachments), with the very
    // same attachment files linked in, for zip to archive.
    f.layout = f.path(QStringLiteral("layout"));
    const QString top = QDir(f.layout).filePath(QStringLiteral("VornExport-anchor"));
    QDir().mkpath(top + QStringLiteral("/attachments"));
    writeOrDie(top + QStringLiteral("/VornData.json"),
        DataFileCodec::encode(SavedData { f.source->items(), f.source->categories(), Timestamp::now() }));
    for (const LinkItem &item : f.source->items()) {
        const Attachment &a = item.attachments.first();
        if (::link(QFile::encodeName(a.filePath).constData(),
                QFile::encodeName(top + QStringLiteral("/attachments/") + a.fileName).constData())
            != 0)
            qFatal("cannot link %s", qPrintable(a.filePath));
    }

    f.archive = f.path(QStringLiteral("Restore.vornbackup"));
    if (!f.sourceBackups->exportBackupTo(f.archive).ok)
        qFatal("the export failed");

    f.restored = std::make_unique<LinkStore>(f.path(QStringLiteral("restored")));
    f.restored->load();
    f.restoredBackups = std::make_unique<BackupService>(*f.restored);
    ::sync();
    return f;
}

// Between runs: what the previous one wrote leaves the disk's queue, so that no run pays for another.
void settle()
{
    ::sync();
}

// A collection of `count` fiches, each with one copy of 512 bytes to 8 KiB, as most users'
// copies are small documents; and the layout of its archive, the same files linked in, for zip.
struct ManyCopies {
    QTemporaryDir root;
    std::unique_ptr<LinkStore> store;
    std::unique_ptr<BackupService> backups;
    QString layout;
    qint64 bytes = 0;

    QString path(const QString &name) const { return root.filePath(name); }
};

std::map<int, std::unique_ptr<ManyCopies>> madeManyCopies;

ManyCopies &manyCopies(int count)
{
    // Each size is made once: the runs of the sizes and their anchors come in random order.
    std::unique_ptr<ManyCopies> &slot = madeManyCopies[count];
    if (slot)
        return *slot;
    slot = std::make_unique<ManyCopies>();
    ManyCopies &f = *slot;
    f.store = std::make_unique<LinkStore>(f.path(QStringLiteral("source")));
    f.store->load();
    f.backups = std::make_unique<BackupService>(*f.store);
    const QDir attachments(f.store->folder().attachmentsFolder());
    QDir().mkpath(attachments.path());
    f.layout = f.path(QStringLiteral("layout"));
    const QString top = QDir(f.layout).filePath(QStringLiteral("VornExport-anchor"));
    QDir().mkpath(top + QStringLiteral("/attachments"));
    std::mt19937_64 random(20261219);
    QByteArray bytes(8192, Qt::Uninitialized);
    QList<LinkItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        for (qsizetype w = 0; w < bytes.size() / 8; ++w)
            reinterpret_cast<quint64 *>(bytes.data())[w] = random();
        const qsizetype size = 512 + qsizetype(random() % (8192 - 512));
        const QString name = QStringLiteral("Document %1.pdf").arg(i, 6, 10, QLatin1Char('0'));
        const QString file = attachments.filePath(name);
        writeOrDie(file, bytes.left(size));
        f.bytes += size;
        if (::link(QFile::encodeName(file).constData(),
                QFile::encodeName(top + QStringLiteral("/attachments/") + name).constData())
            != 0)
            qFatal("cannot link %s", qPrintable(file));
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Fiche %1 et sa copie").arg(i);
        item.path = QStringLiteral("https://exemple.fr/document/%1").arg(i);
        item.category = fallbackCategory();
        item.attachments.append({ QUuid::createUuid(), name, file });
        items.append(item);
    }
    f.store->replaceAll(items, { fallbackCategory() }, std::nullopt);
    writeOrDie(top + QStringLiteral("/VornData.json"),
        DataFileCodec::encode(SavedData { f.store->items(), f.store->categories(), Timestamp::now() }));
    ::sync();
    return f;
}

void exportManyCopies(benchmark::State &state, int count)
{
    ManyCopies &f = manyCopies(count);
    const QString destination = f.path(QStringLiteral("Export.vornbackup"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(destination);
        settle();
        state.ResumeTiming();
        if (!f.backups->exportBackupTo(destination).ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    QFile::remove(destination);
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

// What the export must do at least: the files stored in one archive, and the archive on disk.
void exportManyCopiesAnchor(benchmark::State &state, int count)
{
    ManyCopies &f = manyCopies(count);
    const QString destination = f.path(QStringLiteral("Anchor.zip"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(destination);
        settle();
        state.ResumeTiming();
        runOrDie(QStringLiteral("zip"),
            { QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("-q"), destination,
                QStringLiteral("VornExport-anchor") },
            f.layout);
        runOrDie(QStringLiteral("sync"), { destination }, f.layout);
    }
    QFile::remove(destination);
    state.SetBytesProcessed(state.iterations() * f.bytes);
}

QList<int> manyCopiesCounts()
{
    QList<int> counts;
    const QString asked = qEnvironmentVariable("VORN_BENCH_BACKUP_FICHES", QStringLiteral("100000"));
    for (const QString &part : asked.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int count = part.trimmed().toInt(&ok);
        if (!ok || count <= 0)
            qFatal("VORN_BENCH_BACKUP_FICHES: not a count: %s", qPrintable(part));
        counts.append(count);
    }
    return counts;
}

void exportArchive(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString destination = f.path(QStringLiteral("Export.vornbackup"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(destination);
        settle();
        state.ResumeTiming();
        if (!f.sourceBackups->exportBackupTo(destination).ok) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    QFile::remove(destination);
    state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

void exportAnchorZip(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString destination = f.path(QStringLiteral("Anchor.zip"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(destination);
        settle();
        state.ResumeTiming();
        runOrDie(QStringLiteral("zip"),
            { QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("-q"), destination,
                QStringLiteral("VornExport-anchor") },
            f.layout);
    }
    QFile::remove(destination);
    state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

void restoreArchive(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Each restore starts from an empty attachments folder, as on a new machine.
        QDir(f.restored->folder().attachmentsFolder()).removeRecursively();
        settle();
        state.ResumeTiming();
        const RestoreOutcome outcome = f.restoredBackups->restoreBackup(f.archive);
        // The benchmark is void unless the restore succeeded.
        if (outcome.outcome != BackupWork::RestoreResult::Outcome::restored)
            qFatal("the restore failed: %s", qPrintable(outcome.error));
        if (f.restored->items().size() != kFiles) {
            state.SkipWithError("the restore did not bring the fiches back");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

void restoreAnchorUnzip(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString target = f.path(QStringLiteral("unzipped"));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        settle();
        state.ResumeTiming();
        runOrDie(
            QStringLiteral("unzip"), { QStringLiteral("-q"), f.archive, QStringLiteral("-d"), target }, f.root.path());
    }
    QDir(target).removeRecursively();
    state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIntValue("VORN_BENCH_SKIP_BACKUP") != 0) {
        std::printf("bench_backup: skipped (VORN_BENCH_SKIP_BACKUP)\n");
        return 0;
    }
    // Nothing of the user's: the notes of running exports go to a data folder of the run's own.
    const QTemporaryDir home;
    for (const char *variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(variable, QFile::encodeName(home.filePath(QString::fromLatin1(variable))));
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    struct Measurement {
        const char *name;
        void (*function)(benchmark::State &);
    };
    const Measurement measurements[] = {
        { "export/1GiB", exportArchive },
        { "export-anchor-zip/1GiB", exportAnchorZip },
        { "restore/1GiB", restoreArchive },
        { "restore-anchor-unzip/1GiB", restoreAnchorUnzip },
    };
    for (const auto &[name, function] : measurements) {
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3);
    }
    BenchReport::addRatio("export/1GiB", "export/1GiB", "export-anchor-zip/1GiB", 1.1);
    for (const int count : manyCopiesCounts()) {
        const std::string n = std::to_string(count) + "-fiches";
        benchmark::RegisterBenchmark(("export/" + n).c_str(), exportManyCopies, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("export-anchor-zip-sync/" + n).c_str(), exportManyCopiesAnchor, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3);
        BenchReport::addRatio("export/" + n, "export/" + n, "export-anchor-zip-sync/" + n, 1.3);
    }
    BenchReport::addRatio("restore/1GiB", "restore/1GiB", "restore-anchor-unzip/1GiB", 1.3);
    const int status = BenchReport::run(argc, argv);
    // The stores and their services go before the application object.
    madeManyCopies.clear();
    made.reset();
    return status;
}
