// Bookmark files: the import of a generated file of 10,000 and 100,000 links into an empty
// store, until its save is flushed, beside gumbo parsing the same bytes alone and, where it is
// installed, buku importing the same file into an empty database; the export of 100,000 fiches
// beside writing and flushing the same bytes through SafeFile.

#include "BenchData.h"
#include "BenchReport.h"

#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"
#include "records/LinkStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdio>
#include <map>
#include <memory>

namespace
{

// Times the import and export of bookmark files, each beside a cheaper or rival way to do the same
// work. A collection is generated at most once per count and written at most once as a bookmark
// file; both caches fill when a benchmark first asks, ahead of its timed loop. The import and its
// anchors read that same file, while the exports work from the collection in memory. Everything
// written goes under the temporary folder, which main() points at a folder of its own before
// anything else runs. registerAll() ties each benchmark to its anchor by name, so the names given
// to addRatio() must match the registered ones.
constexpr int kCounts[] = { 10000, 100000 };

const SavedData &dataOf(int count)
{
    // A std::map never moves its elements, so a reference returned for one count stays valid when
    // another count is added.
    static std::map<int, SavedData> cache;
    auto it = cache.find(count);
    if (it == cache.end())
        it = cache.emplace(count, BenchData::generate(count)).first;
    return it->second;
}

// The generated collection as a bookmark file: nested folders, dates, descriptions.
const QString &bookmarkFile(int count)
{
    static std::map<int, QString> files;
    QString &path = files[count];
    // An empty path means the file is not written yet. The path is stored before the write, but a
    // failed write ends the program, so no later call can be handed a file that is missing.
    if (path.isEmpty()) {
        path = QDir::temp().filePath(QStringLiteral("bookmarks-%1.html").arg(count));
        const SavedData &data = dataOf(count);
        if (!BookmarkFile::write(path, data.items, data.categories))
            qFatal("could not write the bookmark file");
    }
    return path;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("could not read the bookmark file");
    return file.readAll();
}

// Shared by the store and buku imports and never reset, so repetitions, which call the function
// again, get a new folder name each time: import-1, import-2, then buku-3.
int runs = 0;

// A new empty store for every run, made outside the timing.
void importIntoStore(benchmark::State &state, int count)
{
    // Fetched before the loop, so that generating the collection and writing its file are not
    // timed.
    const QString &file = bookmarkFile(count);
    qsizetype imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString home = QDir::temp().filePath(QStringLiteral("import-%1").arg(++runs));
        QDir().mkpath(home);
        auto store = std::make_unique<LinkStore>(home);
        store->load();
        state.ResumeTiming();
        // Reading only makes a plan against what the store already holds, here nothing; addItems()
        // then applies it. Both steps are timed.
        BookmarkImport::FileResult result = BookmarkImport::readFile(file,
            BookmarkImport::existingOf(store->items(), store->categories()), fallbackCategory(), Timestamp::now());
        if (result.outcome != BookmarkImport::FileResult::Outcome::planned
            || !store->addItems(result.plan.items, result.plan.newCategories)) {
            // SkipWithError() does not leave a range-based loop by itself, hence the break.
            state.SkipWithError("import failed");
            break;
        }
        imported = store->items().size();
        state.PauseTiming();
        store.reset();
        QDir(home).removeRecursively();
        state.ResumeTiming();
    }
    // The count after the last completed iteration, or 0 if the first one failed.
    state.counters["fiches"] = double(imported);
    state.SetBytesProcessed(state.iterations() * QFileInfo(file).size());
}

void importAnchorGumbo(benchmark::State &state, int count)
{
    // Read once outside the loop: gumbo is timed on bytes in memory, while the import beside it
    // also reads its file.
    const QByteArray bytes = bytesOf(bookmarkFile(count));
    for (auto _ : state) {
        GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()));
        benchmark::DoNotOptimize(output);
        // Freeing the tree is part of the timed work, and it takes the same options that allocated
        // it.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void importAnchorBuku(benchmark::State &state, int count)
{
    const QString &file = bookmarkFile(count);
    for (auto _ : state) {
        state.PauseTiming();
        const QString home = QDir::temp().filePath(QStringLiteral("buku-%1").arg(++runs));
        QDir().mkpath(home);
        QProcess buku;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A home and data folder of the run's own give buku an empty database and keep it away
        // from the user's bookmarks.
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("PYTHONWARNINGS"), QStringLiteral("ignore"));
        buku.setProcessEnvironment(environment);
        // With null devices buku cannot wait for an answer, and no output pipe has to be drained.
        buku.setStandardInputFile(QProcess::nullDevice());
        buku.setStandardOutputFile(QProcess::nullDevice());
        buku.setStandardErrorFile(QProcess::nullDevice());
        state.ResumeTiming();
        // Started after the clock resumes, so the time includes launching the process.
        buku.start(QStringLiteral("buku"),
            { QStringLiteral("--nostdin"), QStringLiteral("--tacit"), QStringLiteral("--import"), file });
        // -1 waits without limit, as the default of 30 seconds could cut off a large import. A
        // program that fails to start also makes the wait return false.
        if (!buku.waitForFinished(-1) || buku.exitCode() != 0) {
            state.SkipWithError("buku failed");
            break;
        }
        state.PauseTiming();
        QDir(home).removeRecursively();
        state.ResumeTiming();
    }
}

void exportFiches(benchmark::State &state, int count)
{
    const SavedData &data = dataOf(count);
    const QString path = QDir::temp().filePath(QStringLiteral("export-%1.html").arg(count));
    for (auto _ : state) {
        if (!BookmarkFile::write(path, data.items, data.categories)) {
            state.SkipWithError("export failed");
            break;
        }
    }
    // Each iteration writes the same path, so the size is that of one export.
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

// Not a ratio: shows how much of an export is making the text.
void exportTextOnly(benchmark::State &state, int count)
{
    const SavedData &data = dataOf(count);
    qint64 size = 0;
    for (auto _ : state) {
        // Reset at each iteration so that it ends as the size of one text, which is then
        // multiplied by the iterations.
        size = 0;
        BookmarkFile::produce(data.items, data.categories, [&size](QByteArrayView piece) {
            size += piece.size();
            return true;
        });
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void exportAnchorSafeFile(benchmark::State &state, int count)
{
    const SavedData &data = dataOf(count);
    QByteArray bytes;
    // The text is made before the loop, leaving only the write to be timed.
    BookmarkFile::produce(data.items, data.categories, [&bytes](QByteArrayView piece) {
        bytes.append(piece);
        return true;
    });
    const QString path = QDir::temp().filePath(QStringLiteral("export-anchor-%1.html").arg(count));
    for (auto _ : state) {
        if (!SafeFile::write(path, bytes)) {
            state.SkipWithError("SafeFile failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void registerAll()
{
    // Without buku, neither its benchmark nor its ratio is registered, so no ratio names a
    // benchmark that did not run.
    const bool haveBuku = !QStandardPaths::findExecutable(QStringLiteral("buku")).isEmpty();
    if (!haveBuku)
        std::printf("buku is not installed: the import is not compared with it\n");
    for (int count : kCounts) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(("bookmark-import/" + n).c_str(), importIntoStore, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("bookmark-import-anchor-gumbo/" + n).c_str(), importAnchorGumbo, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        BenchReport::addRatio("bookmark-import/" + n, "bookmark-import/" + n, "bookmark-import-anchor-gumbo/" + n, 3.0);
        // buku's import grows faster than the file (10 s for 10,000 links, far beyond ten minutes
        // for 100,000 here): the larger file is compared only when asked for.
        if (haveBuku && (count <= 10000 || qEnvironmentVariableIsSet("VORN_BENCH_BUKU_LARGE"))) {
            // One iteration is fixed, so the library does not pick a number itself. 10,000 links
            // are repeated three times, 100,000 only once.
            benchmark::RegisterBenchmark(("bookmark-import-anchor-buku/" + n).c_str(), importAnchorBuku, count)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(count > 10000 ? 1 : 3);
            BenchReport::addRatio(
                "bookmark-import-vs-buku/" + n, "bookmark-import/" + n, "bookmark-import-anchor-buku/" + n, 0.1);
        }
    }
    benchmark::RegisterBenchmark("bookmark-export/100000", exportFiches, 100000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
    benchmark::RegisterBenchmark("bookmark-export-text/100000", exportTextOnly, 100000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("bookmark-export-anchor-safefile/100000", exportAnchorSafeFile, 100000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
    BenchReport::addRatio(
        "bookmark-export/100000", "bookmark-export/100000", "bookmark-export-anchor-safefile/100000", 2.0);
}

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application object and so destroyed after it, taking every file of the
    // run along.
    QTemporaryDir home;
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    QCoreApplication app(argc, argv);
    // Registering passes only counts; no collection is generated until a benchmark runs.
    registerAll();
    return BenchReport::run(argc, argv);
}
