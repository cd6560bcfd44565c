// Undoing an import of 10,000 fiches into a collection of 100,000, until the data file holds
// it, beside one save of the same collection (a star click and its write).

#include "BenchData.h"
#include "BenchReport.h"

#include "records/LinkStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace
{

constexpr int kCount = 100000;
constexpr int kImported = 10000;

LinkStore &store()
{
    static std::unique_ptr<LinkStore> store;
    if (!store) {
        const QString home = QDir::temp().filePath(QStringLiteral("undo-store"));
        QDir().mkpath(home);
        store = std::make_unique<LinkStore>(home);
        store->load();
        const SavedData data = BenchData::generate(kCount);
        store->replaceAll(data.items, data.categories, data.lastBackupDate);
        store->flush();
    }
    return *store;
}

QList<LinkItem> imported()
{
    QList<LinkItem> items = BenchData::generate(kImported, BenchData::kSeed + 1).items;
    for (LinkItem &item : items) {
        item.id = QUuid::createUuid();
        item.category = QStringLiteral("Signets importés");
    }
    return items;
}

void undoImport(benchmark::State &state)
{
    LinkStore &linkStore = store();
    const QList<LinkItem> items = imported();
    for (auto _ : state) {
        state.PauseTiming();
        if (!linkStore.addItems(items, { QStringLiteral("Signets importés") }).ok) {
            state.SkipWithError("the import failed");
            break;
        }
        // As each anchor save follows the save before it, the undo follows a save of the
        // collection as it stands, not the import's own write of the whole file a moment ago
        // (whose settling on the disk would count against the undo).
        // (The date of the last backup: a save that is no step of the history.)
        linkStore.setLastBackupDate(Timestamp::now());
        linkStore.flush();
        state.ResumeTiming();
        linkStore.undo();
        linkStore.flush();
    }
    if (linkStore.items().size() != kCount)
        state.SkipWithError("the undo did not take the import back");
}

void saveAnchor(benchmark::State &state)
{
    LinkStore &linkStore = store();
    const QUuid id = linkStore.items().at(kCount / 2).id;
    for (auto _ : state) {
        linkStore.toggleFavorite(id);
        linkStore.flush();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(linkStore.folder().dataFilePath()).size());
}

void registerAll()
{
    const std::string n = std::to_string(kCount);
    benchmark::RegisterBenchmark(("undo-import-10000/" + n).c_str(), undoImport)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
    benchmark::RegisterBenchmark(("undo-anchor-save/" + n).c_str(), saveAnchor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
    BenchReport::addRatio("undo-import-10000/" + n, "undo-import-10000/" + n, "undo-anchor-save/" + n, 2.0);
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
