// Save and load of the data file at 1,000, 10,000 and 100,000 fiches, each beside its anchor:
// the same bytes written and flushed through QSaveFile, and parsed by simdjson into its DOM. A
// save in a watched folder (as the program keeps it) beside the same anchor, and what its
// saves add to the memory beside those of a folder nothing else writes. The merge of another
// machine's version at 100,000 fiches beside one decode of the file, and the bytes the stamps
// and tombstones add to the file.

#include "BenchData.h"
#include "BenchMemory.h"
#include "BenchReport.h"

#include "platform/ProcessMemory.h"
#include "records/Collection.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"
#include "sync/SyncService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <map>
#include <memory>

namespace
{

constexpr int kCounts[] = { 1000, 10000, 100000 };

const SavedData &dataOf(int count)
{
    static std::map<int, SavedData> cache;
    auto it = cache.find(count);
    if (it == cache.end())
        it = cache.emplace(count, BenchData::generate(count)).first;
    return it->second;
}

// One store per count, each in its own application-support folder, as the program keeps it.
LinkStore &storeWith(int count)
{
    static std::map<int, std::unique_ptr<LinkStore>> stores;
    const QString home = QDir::temp().filePath(QStringLiteral("store-%1").arg(count));
    auto &store = stores[count];
    if (!store) {
        QDir().mkpath(home);
        store = std::make_unique<LinkStore>(home);
        store->load();
        const SavedData &data = dataOf(count);
        store->replaceAll(data.items, data.categories, data.lastBackupDate);
        store->flush();
    }
    return *store;
}

void saveOneChange(benchmark::State &state, int count)
{
    LinkStore &store = storeWith(count);
    const QUuid id = store.items().at(count / 2).id;
    // The whole save, which the worker does: the change, then the wait for the disk.
    for (auto _ : state) {
        store.toggleFavorite(id);
        store.flush();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(store.folder().dataFilePath()).size());
}

// The same in a folder kept in step with a sync engine, as the program keeps it: the data file
// checked before the write, the fiche stamped, the state remembered for merging another
// machine's versions.
void saveOneChangeWatched(benchmark::State &state, int count)
{
    static std::map<int, std::pair<std::unique_ptr<LinkStore>, std::unique_ptr<SyncService>>> stores;
    auto &[store, watcher] = stores[count];
    if (!store) {
        const QString home = QDir::temp().filePath(QStringLiteral("watched-store-%1").arg(count));
        QDir().mkpath(home);
        store = std::make_unique<LinkStore>(home);
        store->load();
        watcher = std::make_unique<SyncService>(*store);
        const SavedData &data = dataOf(count);
        store->replaceAll(data.items, data.categories, data.lastBackupDate);
        store->flush();
    }
    const QUuid id = store->items().at(count / 2).id;
    for (auto _ : state) {
        store->toggleFavorite(id);
        store->flush();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(store->folder().dataFilePath()).size());
}

// The resident memory after twenty saves against the memory before them, in a watched folder
// (what the merging of another machine's versions keeps included); what the saves add in a folder
// nothing else writes is recorded beside it. The growth alone is no ratio: with freed blocks given
// back, it is a few pages either way.
void memoryOverSaves(benchmark::State &state, int count, bool watched)
{
    constexpr int kSaves = 20;
    double growth = 0;
    double first = 0;
    double last = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        auto store = std::make_unique<LinkStore>(home.path());
        store->load();
        std::unique_ptr<SyncService> watcher;
        if (watched)
            watcher = std::make_unique<SyncService>(*store);
        const SavedData &data = dataOf(count);
        store->replaceAll(data.items, data.categories, data.lastBackupDate);
        const QUuid id = store->items().at(count / 2).id;
        store->toggleFavorite(id);
        store->flush();
        const double before = BenchMemory::residentBytes();
        for (int i = 0; i < kSaves; ++i) {
            store->toggleFavorite(id);
            store->flush();
        }
        const double after = BenchMemory::residentBytes();
        if (before < 0 || after < 0) {
            state.SkipWithError("resident memory unknown here");
            break;
        }
        if (last == 0 || after - before > growth) {
            growth = after - before;
            first = before;
            last = after;
        }
    }
    if (watched) {
        BenchReport::setValue("memory-after-20-saves-watched/" + std::to_string(count), last);
        BenchReport::setValue("memory-before-saves-watched/" + std::to_string(count), first);
    }
    state.counters["growthMB"] = growth / 1e6;
}

void saveAnchorQSaveFile(benchmark::State &state, int count)
{
    LinkStore &store = storeWith(count);
    const QByteArray bytes
        = DataFileCodec::encode(SavedData { store.items(), store.categories(), store.lastBackupDate() });
    const QString path = QFileInfo(store.folder().dataFilePath()).dir().filePath(QStringLiteral("Anchor.json"));
    for (auto _ : state) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
            state.SkipWithError("QSaveFile failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Not a ratio: shows how much of a save is turning the records into text.
void encodeOnly(benchmark::State &state, int count)
{
    const SavedData &data = dataOf(count);
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = DataFileCodec::encode(data);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void encodeStreamed(benchmark::State &state, int count)
{
    const SavedData &data = dataOf(count);
    qsizetype size = 0;
    for (auto _ : state) {
        size = 0;
        DataFileCodec::encode(data, [&](QByteArrayView piece) {
            size += piece.size();
            benchmark::DoNotOptimize(piece.data());
            return true;
        });
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The store reads its file piece by piece; the anchor parses bytes already in memory, so
// reading the file (from the page cache) counts against Vorn only.
void loadIntoStore(benchmark::State &state, int count)
{
    const QByteArray bytes = DataFileCodec::encode(dataOf(count));
    const QString path = QDir::temp().filePath(QStringLiteral("load-%1.json").arg(count));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            qFatal("cannot write the data file");
    }
    for (auto _ : state) {
        auto target = std::make_unique<SavedData>();
        QFile file(path);
        QString error;
        DataFileCodec::FileReading reading;
        std::optional<SavedData> decoded
            = file.open(QIODevice::ReadOnly) ? DataFileCodec::decode(file, &error, &reading) : std::nullopt;
        if (!decoded || reading.readWhole || !reading.asEncoded) {
            state.SkipWithError("the file was not read piece by piece");
            break;
        }
        target->items = std::move(decoded->items);
        target->categories = std::move(decoded->categories);
        target->lastBackupDate = decoded->lastBackupDate;
        decoded.reset();
        benchmark::DoNotOptimize(target.get());
        // The store starts empty: freeing this state is no part of a start-up.
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    QFile::remove(path);
}

void loadAnchorSimdjson(benchmark::State &state, int count)
{
    const QByteArray bytes = DataFileCodec::encode(dataOf(count));
    const simdjson::padded_string padded(bytes.constData(), static_cast<size_t>(bytes.size()));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson failed");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// `edits` fiches edited and `deletions` deleted by `machine`, from every step-th fiche on from
// `first`, stamped as its store's commits stamp them.
SavedData changedBy(const SavedData &from, const QString &machine, int first, int edits, int deletions)
{
    Collection collection;
    collection.replaceAll(from);
    collection.forgetChanges();
    QList<LinkItem> items = from.items;
    const qsizetype step = items.size() / (edits + deletions);
    for (int i = 0; i < edits; ++i) {
        LinkItem &item = items[(first + i * step) % items.size()];
        item.title += QStringLiteral(" (revu)");
    }
    QSet<QUuid> gone;
    for (int i = 0; i < deletions; ++i)
        gone.insert(items[(first + (edits + i) * step + 1) % items.size()].id);
    items.removeIf([&](const LinkItem &item) { return gone.contains(item.id); });
    collection.setItems(std::move(items));
    qint64 clock = Stamps::highestCount(from.items, from.deleted);
    collection.stampChanges(machine, &clock, Timestamp::now());
    SavedData result = collection.saved();
    result.categories = from.categories;
    result.lastBackupDate = from.lastBackupDate;
    return result;
}

// Two versions of one collection, each after 10,000 edits and 1,000 deletions of its own machine's.
const std::pair<SavedData, SavedData> &versionsOf(int count)
{
    static std::map<int, std::pair<SavedData, SavedData>> cache;
    auto it = cache.find(count);
    if (it == cache.end()) {
        const SavedData ours = changedBy(dataOf(count), QStringLiteral("k3f9x0aa"), 0, count / 10, count / 100);
        const SavedData theirs = changedBy(ours, QStringLiteral("b7q2m1zz"), 3, count / 10, count / 100);
        it = cache.emplace(count, std::make_pair(ours, theirs)).first;
    }
    return it->second;
}

// What taking in another machine's version costs beside its decode: the merge, then the
// comparisons that decide whether the store changes and whether the file holds the result.
void mergeVersions(benchmark::State &state, int count)
{
    const auto &[ours, theirs] = versionsOf(count);
    for (auto _ : state) {
        const CollectionMerge::Result merged = CollectionMerge::merge(ours, theirs, ours.categories);
        benchmark::DoNotOptimize(CollectionMerge::changedItems(ours, merged.data));
        benchmark::DoNotOptimize(CollectionMerge::sameState(merged.data, ours));
        benchmark::DoNotOptimize(CollectionMerge::sameState(merged.data, theirs));
    }
}

void mergeAnchorDecode(benchmark::State &state, int count)
{
    const QByteArray bytes = DataFileCodec::encode(versionsOf(count).second);
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(DataFileCodec::decode(bytes, &error));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The data file after those changes, with and without the stamps and tombstones.
void bookkeepingSize(benchmark::State &state, int count)
{
    const SavedData &stamped = versionsOf(count).first;
    SavedData bare = stamped;
    bare.deleted.clear();
    bare.stamped = false;
    for (LinkItem &item : bare.items)
        item.stamp.clear();
    qsizetype withStamps = 0;
    qsizetype without = 0;
    for (auto _ : state) {
        withStamps = DataFileCodec::encode(stamped).size();
        without = DataFileCodec::encode(bare).size();
    }
    BenchReport::setValue("bookkeeping-size/" + std::to_string(count), double(withStamps));
    BenchReport::setValue("bookkeeping-size-anchor/" + std::to_string(count), double(without));
    state.counters["addedKB"] = double(withStamps - without) / 1e3;
}

void registerAll()
{
    for (int count : kCounts) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(("save/" + n).c_str(), saveOneChange, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("save-watched/" + n).c_str(), saveOneChangeWatched, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("save-anchor-qsavefile/" + n).c_str(), saveAnchorQSaveFile, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("encode/" + n).c_str(), encodeOnly, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("encode-streamed/" + n).c_str(), encodeStreamed, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("load/" + n).c_str(), loadIntoStore, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("load-anchor-simdjson/" + n).c_str(), loadAnchorSimdjson, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        // The targets hold from 10,000 fiches; at 1,000 the fixed costs of a run (the parser's
        // buffers, the file's creation) weigh most, and the figures are shown for reference only.
        if (count < 10000)
            continue;
        BenchReport::addRatio("save/" + n, "save/" + n, "save-anchor-qsavefile/" + n, 2.0);
        BenchReport::addRatio("save-watched/" + n, "save-watched/" + n, "save-anchor-qsavefile/" + n, 2.0);
        BenchReport::addRatio("load/" + n, "load/" + n, "load-anchor-simdjson/" + n, 4.0);
        // Below 100,000 fiches the allocator's own keeping weighs as much as the states kept.
        if (count < 100000)
            continue;
        benchmark::RegisterBenchmark(("merge/" + n).c_str(), mergeVersions, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("merge-anchor-decode/" + n).c_str(), mergeAnchorDecode, count)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        BenchReport::addRatio("merge/" + n, "merge/" + n, "merge-anchor-decode/" + n, 2.0);
        benchmark::RegisterBenchmark(("bookkeeping-size/" + n).c_str(), bookkeepingSize, count)->Iterations(1);
        BenchReport::addRatio("bookkeeping-size/" + n, "bookkeeping-size/" + n, "bookkeeping-size-anchor/" + n, 1.05);
        benchmark::RegisterBenchmark(("memory-over-saves-unwatched/" + n).c_str(), memoryOverSaves, count, false)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("memory-over-saves-watched/" + n).c_str(), memoryOverSaves, count, true)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        BenchReport::addRatio("memory-20-saves-watched/" + n, "memory-after-20-saves-watched/" + n,
            "memory-before-saves-watched/" + n, 1.15);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does first thing: the memory lines measure its allocator's settings.
    ProcessMemory::returnLargeBlocksOnFree();
    QTemporaryDir home;
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    QCoreApplication app(argc, argv);
    registerAll();
    return BenchReport::run(argc, argv);
}
