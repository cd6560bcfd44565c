// Save and load of the data file at 1,000, 10,000 and 100,000 fiches, each beside its anchor:
// the same bytes written and flushed through QSaveFile, and parsed by simdjson into its DOM.

#include "BenchData.h"
#include "BenchReport.h"

#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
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
    }
    return *store;
}

void saveOneChange(benchmark::State &state, int count)
{
    LinkStore &store = storeWith(count);
    const QUuid id = store.items().at(count / 2).id;
    for (auto _ : state)
        store.toggleFavorite(id);
    state.SetBytesProcessed(state.iterations() * QFileInfo(store.folder().dataFilePath()).size());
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

void registerAll()
{
    for (int count : kCounts) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(("save/" + n).c_str(), saveOneChange, count)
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
        BenchReport::addRatio("load/" + n, "load/" + n, "load-anchor-simdjson/" + n, 4.0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    QCoreApplication app(argc, argv);
    registerAll();
    return BenchReport::run(argc, argv);
}
