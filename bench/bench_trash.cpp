// The trash at 100,000 fiches: restoring 1,000 fiches from it (until the data file holds them)
// beside one save of the same collection (a star click, until the data file holds it), both on
// a store just loaded from the same file; and how much 1,000 fiches in the trash add to the
// data file of 100,000 fiches (the same file encoded without the key "deleted").

#include "BenchData.h"
#include "BenchReport.h"

#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "records/TrashEntries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <unistd.h>

namespace
{

constexpr int kCount = 100000;
constexpr int kTrashed = 1000;
constexpr int kRepetitions = 5;

QString g_root;

struct Fixture {
    // The data file of 100,000 fiches with 1,000 more in the trash.
    QString withTrash;
    QList<QUuid> trashed;
    QUuid starred;
};

bool waitForSaves(LinkStore &store)
{
    return store.flush() && store.saveError().isEmpty();
}

const Fixture &fixture()
{
    static std::optional<Fixture> made;
    if (made)
        return *made;
    Fixture f;
    const SavedData data = BenchData::generate(kCount + kTrashed);
    for (qsizetype i = kCount; i < data.items.size(); ++i)
        f.trashed.append(data.items[i].id);
    f.starred = data.items.at(kCount / 2).id;
    {
        // The fiches a restore replaces go to the trash: 1,000 of them, as one entry.
        LinkStore store(g_root + QStringLiteral("/with-trash"));
        store.load();
        store.replaceAll(data.items, data.categories, data.lastBackupDate);
        // As stamped by that change.
        const QList<LinkItem> stamped = store.items().first(kCount);
        store.replaceAll(stamped, data.categories, data.lastBackupDate);
        if (!waitForSaves(store) || trashEntries(store.collection().deleted()).value(0).ids.size() != kTrashed)
            qFatal("the store did not write its trash");
        f.withTrash = store.folder().dataFilePath();
    }
    // The same file without the trash: the fiches as the store wrote them, encoded alone.
    QString error;
    QFile file(f.withTrash);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open the data file");
    std::optional<SavedData> written = DataFileCodec::decode(file.readAll(), &error);
    if (!written || written->items.size() != kCount)
        qFatal("cannot read the data file back");
    written->deleted.clear();
    BenchReport::setValue("trash-data-file-bytes", double(QFileInfo(f.withTrash).size()));
    BenchReport::setValue("plain-data-file-bytes", double(DataFileCodec::encode(*written).size()));
    made = f;
    return *made;
}

// A store just loaded from a fresh copy of the file with the trash.
std::unique_ptr<LinkStore> freshStore(const Fixture &f)
{
    const QString folder = g_root + QStringLiteral("/work");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/Vorn"));
    if (!QFile::copy(f.withTrash, folder + QStringLiteral("/Vorn/VornData.json")))
        qFatal("cannot copy the data file");
    auto store = std::make_unique<LinkStore>(folder);
    store->load();
    // Whatever the copy left unwritten would make either side's first sample slow.
    ::sync();
    return store;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void restoreFromTrash(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        auto store = freshStore(f);
        const auto start = std::chrono::steady_clock::now();
        const int back = store->restoreFromTrash(f.trashed);
        const bool saved = waitForSaves(*store);
        state.SetIterationTime(secondsSince(start));
        if (back != kTrashed || !saved || store->items().size() != kCount + kTrashed) {
            state.SkipWithError("the restore did not bring every fiche back, or its save failed");
            break;
        }
    }
}

void oneSaveAnchor(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        auto store = freshStore(f);
        const auto start = std::chrono::steady_clock::now();
        store->toggleFavorite(f.starred);
        const bool saved = waitForSaves(*store);
        state.SetIterationTime(secondsSince(start));
        if (!saved) {
            state.SkipWithError("the save failed");
            break;
        }
    }
}

void registerAll()
{
    benchmark::RegisterBenchmark("trash-restore/1000-of-100000", restoreFromTrash)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("trash-restore-anchor-save/100000", oneSaveAnchor)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions);
    BenchReport::addRatio(
        "trash-restore/1000-of-100000", "trash-restore/1000-of-100000", "trash-restore-anchor-save/100000", 2.0);
    BenchReport::addRatio(
        "trash-data-file-size/1000-of-100000", "trash-data-file-bytes", "plain-data-file-bytes", 1.05);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        qFatal("no temporary folder");
    g_root = home.path();
    QDir().mkpath(home.filePath(QStringLiteral("home")));
    qputenv("HOME", QFile::encodeName(home.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    registerAll();
    return BenchReport::run(argc, argv);
}
