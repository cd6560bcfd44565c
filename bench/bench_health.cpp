// The health check's local checks and its duplicate grouping at 100,000 fiches, each beside its
// anchor: `find` listing the same folders plus a stat() of the same target paths, and a sort
// of the same normalised addresses.

#include "BenchData.h"
#include "BenchReport.h"

#include "health/HealthCheck.h"
#include "records/UrlNormalisation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>

namespace
{

constexpr int kCount = 100000;
constexpr int kFileFiches = 30000;
constexpr int kCopies = 10000;
constexpr int kFolders = 100;

// The collection and the files it points to, made once in the temporary folder: 30,000 file
// fiches over 100 folders, two thirds of their targets there; 10,000 copies in the
// attachments folder, 9,000 of them named by an attachment and 1,000 with no fiche, and 500
// attachments whose copy is missing.
struct Fixture {
    Health::Snapshot snapshot;
    QStringList folders; // what `find` lists: the target folders and the attachments folder
    QList<QByteArray> targets; // the file fiches' paths, for stat()
    QStringList normalised; // the web links' normalised addresses, for the sort

    Fixture()
    {
        const QString root = QDir::temp().filePath(QStringLiteral("health"));
        const QString attachments = QDir(root).filePath(QStringLiteral("Vorn_Attachments"));
        QDir().mkpath(attachments);
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = QDir(root).filePath(QStringLiteral("dossier-%1").arg(f));
            QDir().mkpath(folder);
            folders.append(folder);
        }
        folders.append(attachments);

        SavedData data = BenchData::generate(kCount);
        for (int n = 0; n < kCount; ++n) {
            LinkItem &item = data.items[n];
            item.attachments.clear();
            if (n < kFileFiches) {
                item.kind = LinkKind::file;
                item.path = QDir(folders[n % kFolders]).filePath(QStringLiteral("fichier-%1.pdf").arg(n));
                if (n % 3 != 0)
                    touch(item.path);
                targets.append(QFile::encodeName(item.path));
            } else if (item.kind == LinkKind::file) {
                item.kind = LinkKind::url;
                item.path = QStringLiteral("https://exemple.org/fiche/%1").arg(n);
            }
            if (item.kind == LinkKind::directory)
                item.kind = LinkKind::url;
        }
        for (int c = 0; c < kCopies; ++c) {
            const QString copy = QDir(attachments).filePath(QStringLiteral("copie-%1.txt").arg(c));
            touch(copy);
            if (c < kCopies - 1000)
                data.items[(c * 7) % kCount].attachments.append(
                    { QUuid::createUuid(), QFileInfo(copy).fileName(), copy });
        }
        for (int m = 0; m < 500; ++m) {
            const QString copy = QDir(attachments).filePath(QStringLiteral("manquante-%1.txt").arg(m));
            data.items[(m * 13 + 1) % kCount].attachments.append(
                { QUuid::createUuid(), QFileInfo(copy).fileName(), copy });
        }
        for (const LinkItem &item : std::as_const(data.items)) {
            if (item.kind == LinkKind::url)
                normalised.append(normalisedUrl(item.path));
        }
        snapshot = { data.items, data.categories, attachments };
    }

    static void touch(const QString &path)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void localChecks(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        const Health::Report report = Health::runLocalChecks(f.snapshot);
        benchmark::DoNotOptimize(report.findings.size());
    }
}

void localChecksAnchor(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), f.folders);
        find.waitForFinished(-1);
        int missing = 0;
        struct stat info;
        for (const QByteArray &path : f.targets)
            missing += ::stat(path.constData(), &info) != 0;
        benchmark::DoNotOptimize(missing);
    }
}

void duplicateGrouping(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        const auto sets = Health::duplicateSets(f.snapshot.items);
        benchmark::DoNotOptimize(sets.size());
    }
}

void duplicateGroupingAnchor(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        QStringList keys = f.normalised;
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
}

void registerAll()
{
    const std::string n = std::to_string(kCount);
    using Run = void (*)(benchmark::State &);
    const std::pair<std::string, Run> runs[] = { { "health-local/", localChecks },
        { "health-local-anchor-find-stat/", localChecksAnchor }, { "health-duplicates/", duplicateGrouping },
        { "health-duplicates-anchor-sort/", duplicateGroupingAnchor } };
    for (const auto &[name, run] : runs)
        benchmark::RegisterBenchmark((name + n).c_str(), run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
    BenchReport::addRatio("health-local/" + n, "health-local/" + n, "health-local-anchor-find-stat/" + n, 2.0);
    BenchReport::addRatio(
        "health-duplicates/" + n, "health-duplicates/" + n, "health-duplicates-anchor-sort/" + n, 2.0);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    registerAll();
    return BenchReport::run(argc, argv);
}
