// The list's search and alphabetical order at 100,000 fiches, each beside its anchor: SQLite in
// memory answering the same search the way command-line bookmark managers do, and a plain
// stable sort of the same titles by QString::compare.

#include "BenchData.h"
#include "BenchReport.h"

#include "mainwindow/FilteredItems.h"

#include <QCoreApplication>
#include <QLocale>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr int kCount = 100000;

const QList<LinkItem> &items()
{
    static const QList<LinkItem> list = BenchData::generate(kCount).items;
    return list;
}

struct Query {
    const char *name;
    QString text;
};

const std::vector<Query> &queries()
{
    static const std::vector<Query> list { { "letter", QStringLiteral("e") }, { "word", QStringLiteral("réunion") },
        { "no-match", QStringLiteral("xylophone") } };
    return list;
}

FilterState searchState(const QString &text)
{
    FilterState state; // default sort: newest first
    state.searchText = text;
    return state;
}

// The main window computes its list as FilterCache::filteredPositions, the work behind
// filteredItems without copying every fiche that passes (its model shows the fiches in place).
FilterCache &cache()
{
    static FilterCache instance;
    return instance;
}

// A search that shares nothing with the measured ones, run untimed between iterations: each
// measured call is then a fresh keystroke, not a repeat that could reuse the last matches.
void forgetLastSearch()
{
    benchmark::DoNotOptimize(cache().filteredPositions(items(), searchState(QStringLiteral("\u00b5\u00b5"))));
}

void search(benchmark::State &state, const QString &text)
{
    const FilterState filter = searchState(text);
    cache().filteredPositions(items(), filter); // builds the search texts, as the first keystroke does
    qsizetype found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        forgetLastSearch();
        state.ResumeTiming();
        const QList<qsizetype> result = cache().filteredPositions(items(), filter);
        found = result.size();
        benchmark::DoNotOptimize(result.constData());
    }
    state.counters["found"] = double(found);
}

// Not a ratio: filteredItems itself, which also copies every fiche that passes.
void searchWithCopies(benchmark::State &state, const QString &text)
{
    const FilterState filter = searchState(text);
    filteredItems(items(), filter);
    for (auto _ : state) {
        state.PauseTiming();
        filteredItems(items(), searchState(QStringLiteral("\u00b5\u00b5")));
        state.ResumeTiming();
        const QList<LinkItem> result = filteredItems(items(), filter);
        benchmark::DoNotOptimize(result.constData());
    }
}

class SqliteFiches
{
public:
    SqliteFiches()
    {
        sqlite3_open(":memory:", &m_db);
        sqlite3_exec(
            m_db, "CREATE TABLE fiches(title TEXT, path TEXT, notes TEXT, createdAt REAL)", nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO fiches VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr);
        for (const LinkItem &item : items()) {
            const QByteArray title = item.title.toUtf8(), path = item.path.toUtf8();
            sqlite3_bind_text(insert, 1, title.constData(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, path.constData(), int(path.size()), SQLITE_TRANSIENT);
            if (item.notes) {
                const QByteArray notes = item.notes->toUtf8();
                sqlite3_bind_text(insert, 3, notes.constData(), int(notes.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(insert, 3);
            }
            sqlite3_bind_double(insert, 4, item.createdAt.referenceSeconds());
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db,
            "SELECT rowid FROM fiches WHERE lower(title) LIKE ?1 OR lower(path) LIKE ?1 "
            "OR lower(notes) LIKE ?1 ORDER BY createdAt DESC",
            -1, &m_select, nullptr);
    }
    ~SqliteFiches()
    {
        sqlite3_finalize(m_select);
        sqlite3_close(m_db);
    }
    std::vector<sqlite3_int64> search(const QString &text)
    {
        const QByteArray pattern = "%" + text.toLower().toUtf8() + "%";
        sqlite3_bind_text(m_select, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
        std::vector<sqlite3_int64> rows;
        while (sqlite3_step(m_select) == SQLITE_ROW)
            rows.push_back(sqlite3_column_int64(m_select, 0));
        sqlite3_reset(m_select);
        return rows;
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_select = nullptr;
};

void searchAnchorSqlite(benchmark::State &state, const QString &text)
{
    static SqliteFiches db;
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<sqlite3_int64> rows = db.search(text);
        found = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["found"] = double(found);
}

FilterState alphabeticalState()
{
    FilterState state;
    state.sortOrderRawValue = rawValue(SortOrder::alphabetical);
    return state;
}

// A refresh of the whole list in alphabetical order, as after any change of a filter.
void sortAlphabetical(benchmark::State &state)
{
    const FilterState filter = alphabeticalState();
    cache().filteredPositions(items(), filter);
    for (auto _ : state) {
        const QList<qsizetype> result = cache().filteredPositions(items(), filter);
        benchmark::DoNotOptimize(result.constData());
    }
}

// The same after one fiche's title changed (the store's list is then a new one): not a ratio,
// it shows what keeping the order up to date costs.
void sortAfterTitleChange(benchmark::State &state)
{
    QList<LinkItem> list = items();
    const FilterState filter = alphabeticalState();
    FilterCache own;
    own.filteredPositions(list, filter);
    int flip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list[kCount / 2].title = (++flip % 2) ? QStringLiteral("Zèbre") : QStringLiteral("Abeille");
        state.ResumeTiming();
        const QList<qsizetype> result = own.filteredPositions(list, filter);
        benchmark::DoNotOptimize(result.constData());
    }
}

void sortAnchorStableSort(benchmark::State &state)
{
    QStringList titles;
    for (const LinkItem &item : items())
        titles.append(item.title);
    for (auto _ : state) {
        state.PauseTiming();
        QStringList copy = titles;
        copy.detach();
        state.ResumeTiming();
        std::stable_sort(copy.begin(), copy.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
        benchmark::DoNotOptimize(copy.constData());
    }
}

void registerAll()
{
    const std::string n = std::to_string(kCount);
    for (const Query &q : queries()) {
        const std::string name = std::string("search-") + q.name + "/" + n;
        const std::string anchor = std::string("search-") + q.name + "-anchor-sqlite/" + n;
        benchmark::RegisterBenchmark(name.c_str(), search, q.text)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        benchmark::RegisterBenchmark(anchor.c_str(), searchAnchorSqlite, q.text)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3);
        BenchReport::addRatio(name, name, anchor, 0.25);
        benchmark::RegisterBenchmark(
            (std::string("search-") + q.name + "-filteredItems-copies/" + n).c_str(), searchWithCopies, q.text)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("sort-alphabetical/" + n).c_str(), sortAlphabetical)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
    benchmark::RegisterBenchmark(("sort-alphabetical-after-title-change/" + n).c_str(), sortAfterTitleChange)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
    benchmark::RegisterBenchmark(("sort-anchor-stable-sort/" + n).c_str(), sortAnchorStableSort)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3);
    BenchReport::addRatio("sort-alphabetical/" + n, "sort-alphabetical/" + n, "sort-anchor-stable-sort/" + n, 0.1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The user's collation: French, as Vorn's users write.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    registerAll();
    return BenchReport::run(argc, argv);
}
