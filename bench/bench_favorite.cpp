// A star click at 100,000 and 300,000 fiches: how long LinkStore::toggleFavorite() holds the
// main thread (until it returns, not until the disk holds the change) on a store just loaded
// from its data file, beside SQLite updating the favourite column of one row of a table of as
// many fiches, just opened and read whole, with synchronous=FULL in WAL mode (the commit's
// flush included); and how that ratio grows from 100,000 to 300,000 fiches.

#include "BenchData.h"
#include "BenchReport.h"

#include "records/LinkStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>

#include <unistd.h>

namespace
{

constexpr int kCounts[] = { 100000, 300000 };
constexpr int kRepetitions = 9;

QString g_root;

// The data folder and the database of one count, made once, and what the last click left.
struct Fixture {
    QString storeFolder;
    QString dataFile;
    QString database;
    QUuid id;
    bool favorite = false;
};

// Until the data file holds every change the store was handed: saves run on a worker.
bool waitForSaves(LinkStore &store)
{
    return store.flush() && store.saveError().isEmpty();
}

bool execute(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    qWarning("sqlite: %s", error);
    sqlite3_free(error);
    return false;
}

sqlite3 *openDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    // WAL: one flush per commit instead of the rollback journal's several, the mode an
    // application that wants quick commits chooses; FULL flushes the log at each commit.
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK
        || !execute(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;")) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

void writeDatabase(const QString &path, const SavedData &data)
{
    QFile::remove(path);
    sqlite3 *db = openDatabase(path);
    if (!db
        || !execute(db,
            "CREATE TABLE fiches (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, path TEXT NOT NULL,"
            " category TEXT NOT NULL, notes TEXT, favourite INTEGER NOT NULL, created REAL NOT NULL);"
            "BEGIN;"))
        qFatal("cannot create the SQLite anchor's table");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO fiches VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &insert, nullptr);
    for (const LinkItem &item : data.items) {
        const QByteArray id = item.id.toByteArray(QUuid::WithoutBraces);
        const QByteArray title = item.title.toUtf8();
        const QByteArray path = item.path.toUtf8();
        const QByteArray category = item.category.toUtf8();
        const QByteArray notes = item.notes.value_or(QString()).toUtf8();
        sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, category.constData(), int(category.size()), SQLITE_TRANSIENT);
        if (item.notes)
            sqlite3_bind_text(insert, 5, notes.constData(), int(notes.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(insert, 5);
        sqlite3_bind_int(insert, 6, item.isFavorite ? 1 : 0);
        sqlite3_bind_double(insert, 7, item.createdAt.referenceSeconds());
        if (sqlite3_step(insert) != SQLITE_DONE)
            qFatal("cannot fill the SQLite anchor's table");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!execute(db, "COMMIT;"))
        qFatal("cannot fill the SQLite anchor's table");
    sqlite3_close(db);
}

Fixture &fixture(int count)
{
    static std::map<int, Fixture> fixtures;
    auto it = fixtures.find(count);
    if (it != fixtures.end())
        return it->second;
    Fixture f;
    f.storeFolder = g_root + QStringLiteral("/store-%1").arg(count);
    f.database = g_root + QStringLiteral("/fiches-%1.sqlite").arg(count);
    QDir().mkpath(f.storeFolder);
    const SavedData data = BenchData::generate(count);
    f.id = data.items.at(count / 2).id;
    f.favorite = data.items.at(count / 2).isFavorite;
    {
        LinkStore store(f.storeFolder);
        store.load();
        store.replaceAll(data.items, data.categories, data.lastBackupDate);
        f.dataFile = store.folder().dataFilePath();
        if (!waitForSaves(store) || !QFileInfo::exists(f.dataFile))
            qFatal("the store did not write its data file");
    }
    writeDatabase(f.database, data);
    return fixtures.emplace(count, f).first->second;
}

// Before each timed click, on both sides: a flush waits for whatever the machine left unwritten
// (the previous fixture's files, other programs), which would make one sample of either side slow.
void writeBackDirtyPages()
{
    ::sync();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each click on a store just loaded, as the first click after a start: the fiches read from the
// file that the previous click's save wrote, which must hold that click.
void starClick(benchmark::State &state, int count)
{
    Fixture &f = fixture(count);
    for (auto _ : state) {
        auto store = std::make_unique<LinkStore>(f.storeFolder);
        store->load();
        const LinkItem *item = store->item(f.id);
        if (!item || item->isFavorite != f.favorite) {
            state.SkipWithError("the data file does not hold the previous click");
            break;
        }
        writeBackDirtyPages();
        const auto start = std::chrono::steady_clock::now();
        store->toggleFavorite(f.id);
        state.SetIterationTime(secondsSince(start));
        if (store->item(f.id)->isFavorite == f.favorite || !waitForSaves(*store)) {
            state.SkipWithError("the click did not change the fiche, or its save failed");
            break;
        }
        f.favorite = !f.favorite;
    }
    state.counters["dataFileMB"] = double(QFileInfo(f.dataFile).size()) / 1e6;
}

// The same click in SQLite: the database just opened and every row read, as a list of them
// would, then the one-row update committed and flushed.
void starClickAnchorSqlite(benchmark::State &state, int count)
{
    Fixture &f = fixture(count);
    const QByteArray id = f.id.toByteArray(QUuid::WithoutBraces);
    for (auto _ : state) {
        sqlite3 *db = openDatabase(f.database);
        sqlite3_stmt *select = nullptr;
        if (!db || sqlite3_prepare_v2(db, "SELECT * FROM fiches", -1, &select, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            state.SkipWithError("cannot read the SQLite anchor's table");
            break;
        }
        qsizetype bytes = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int column = 0; column < 7; ++column)
                bytes += sqlite3_column_bytes(select, column);
        }
        sqlite3_finalize(select);
        benchmark::DoNotOptimize(bytes);
        writeBackDirtyPages();

        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt *update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE fiches SET favourite = 1 - favourite WHERE id = ?1", -1, &update, nullptr);
        sqlite3_bind_text(update, 1, id.constData(), int(id.size()), SQLITE_STATIC);
        const int stepped = sqlite3_step(update);
        sqlite3_finalize(update);
        state.SetIterationTime(secondsSince(start));
        const int changed = sqlite3_changes(db);
        sqlite3_close(db);
        if (stepped != SQLITE_DONE || changed != 1) {
            state.SkipWithError("the SQLite update failed");
            break;
        }
    }
}

void registerAll()
{
    for (int count : kCounts) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(("star-click/" + n).c_str(), starClick, count)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(kRepetitions);
        benchmark::RegisterBenchmark(("star-click-anchor-sqlite/" + n).c_str(), starClickAnchorSqlite, count)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(kRepetitions);
        BenchReport::addRatio("star-click/" + n, "star-click/" + n, "star-click-anchor-sqlite/" + n, 1.0);
    }
    // The click must not cost more, against SQLite, as the collection grows. Both sides take a
    // millisecond or less, so two runs of the same one-row commit differ by a fifth or so: 1.5
    // leaves that noise, while a click that walked the fiches would triple from 100,000 to 300,000.
    BenchReport::addGrowth("star-click-growth/300000", "star-click/300000", "star-click/100000", 1.5);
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
