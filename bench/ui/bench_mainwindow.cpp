// A keystroke in the main window's real search field at 100,000 fiches, until the list is laid
// out and painted (offscreen), beside a plain QListView with uniform item sizes over a string
// list model of the same result titles, reset and painted. Then what a window just opened
// meets: its first keystroke beside a later one, and its first switch to the alphabetical
// order beside a QCollator sort of the same titles from scratch. And the desktop's search
// provider (GNOME Shell, KRunner) answering the same text on the same data file, beside that
// keystroke in the window (and, for the record, the window's filtering alone).

#include "BenchData.h"
#include "BenchMemory.h"
#include "BenchReport.h"
#include "SilentPrompter.h"
#include "SilentWorkspace.h"
#include "health/HealthMarks.h"

#include "backups/BackupService.h"
#include "desktopsearch/ui/SearchProvider.h"
#include "fulltext/ExtractionHelper.h"
#include "fulltext/FullTextService.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemListModel.h"
#include "mainwindow/ui/ItemListView.h"
#include "platform/Paths.h"
#include "platform/ProcessMemory.h"
#include "platform/Settings.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"
#include "sync/SyncService.h"
#include "wiring/AppServices.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace
{

constexpr int kCount = 100000;

struct Window {
    SilentPrompter prompter;
    SilentWorkspace workspace;
    LongWorks longWorks;
    Settings::Notifier settings;
    std::unique_ptr<LinkStore> store;
    std::unique_ptr<SyncService> sync;
    std::unique_ptr<BackupService> backups;
    std::unique_ptr<HealthMarks> healthMarks;
    std::unique_ptr<FullTextService> fullText;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ContentView> view;
};

Window &windowState()
{
    static Window w;
    return w;
}

Window &window()
{
    Window &w = windowState();
    if (!w.view) {
        w.store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
        w.store->load();
        w.sync = std::make_unique<SyncService>(*w.store);
        w.backups = std::make_unique<BackupService>(*w.store);
        w.healthMarks = std::make_unique<HealthMarks>(*w.store);
        FullTextService::Options fullText;
        fullText.extractor.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
        fullText.extractor.arguments = ExtractionHelper::arguments();
        w.fullText = std::make_unique<FullTextService>(*w.store, fullText);
        w.services = std::make_unique<AppServices>(AppServices { .store = *w.store,
            .sync = *w.sync,
            .backups = *w.backups,
            .prompter = w.prompter,
            .workspace = w.workspace,
            .longWorks = w.longWorks,
            .settings = w.settings,
            .healthMarks = *w.healthMarks,
            .fullText = *w.fullText });
        const SavedData data = BenchData::generate(kCount);
        w.store->replaceAll(data.items, data.categories, data.lastBackupDate);
        w.view = std::make_unique<ContentView>(*w.services);
        w.view->resize(1280, 800);
        w.view->show();
        if (!QTest::qWaitForWindowExposed(w.view.get()))
            qFatal("the main window was never exposed");
        QCoreApplication::processEvents();
    }
    return w;
}

// Memory after twenty edits, each saved, against memory once the window first showed its list:
// what a session of work adds. Runs first, on the window just made.
void memoryOverSaves(benchmark::State &state)
{
    Window &w = window();
    const double shown = BenchMemory::residentBytes();
    // The first search and sort of the window are prepared once it is shown: part of the window
    // the user works in, not of the work done since.
    if (!QTest::qWaitFor([&w] { return w.view->listPrepared(); }, 60000))
        qFatal("the list was never prepared");
    const double painted = BenchMemory::residentBytes();
    std::printf("memory: shown %.1f MB, prepared %.1f MB\n", shown / 1e6, painted / 1e6);
    double after = painted;
    for (auto _ : state) {
        const QUuid id = w.store->items().at(kCount / 2).id;
        for (int i = 0; i < 20; ++i) {
            w.store->toggleFavorite(id);
            if (!w.store->flush())
                qFatal("a save failed");
            QCoreApplication::processEvents();
        }
        after = BenchMemory::residentBytes();
    }
    if (painted < 0 || after < 0) {
        state.SkipWithError("resident memory unknown here");
        return;
    }
    const std::string n = std::to_string(kCount);
    BenchReport::setValue("memory-after-20-saves/" + n, after);
    BenchReport::setValue("memory-at-first-paint/" + n, painted);
    state.counters["paintedMB"] = painted / 1e6;
    state.counters["afterMB"] = after / 1e6;
}

// Lays the list out and paints it now, as the next frame would.
void layOutAndPaint(QListView *list)
{
    QCoreApplication::processEvents();
    list->doItemsLayout();
    list->viewport()->repaint();
}

void keystroke(benchmark::State &state)
{
    Window &w = window();
    QLineEdit *field = w.view->searchField();
    field->setFocus();
    for (auto _ : state) {
        state.PauseTiming();
        field->clear();
        layOutAndPaint(w.view->listView());
        state.ResumeTiming();
        QTest::keyClick(field, Qt::Key_E);
        layOutAndPaint(w.view->listView());
    }
    state.counters["rows"] = double(w.view->listModel()->rowCount());
}

// A window just opened on the same store, shown, and left the moment a user takes to reach for
// the keyboard: until its worker has prepared the list (waited for, not timed).
std::unique_ptr<ContentView> freshWindow(Window &w)
{
    auto view = std::make_unique<ContentView>(*w.services);
    view->resize(1280, 800);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        qFatal("the new window was never exposed");
    if (!QTest::qWaitFor([&view] { return view->listPrepared(); }, 60000))
        qFatal("the new window's list was never prepared");
    layOutAndPaint(view->listView());
    return view;
}

// The first press of `key` on one of its controls in a window just opened, until the list is
// painted: a letter in the search field, or End on the sort picker for the alphabetical order.
void firstPress(benchmark::State &state, QWidget *(*control)(ContentView &), Qt::Key key)
{
    Window &w = window();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ContentView> view = freshWindow(w);
        QWidget *target = control(*view);
        target->setFocus();
        state.ResumeTiming();
        QTest::keyClick(target, key);
        layOutAndPaint(view->listView());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

QWidget *searchField(ContentView &view)
{
    return view.searchField();
}

QWidget *sortPicker(ContentView &view)
{
    return view.sortPicker();
}

// The anchor of the first sort: the same titles sorted from scratch by a QCollator of the same
// locale, stable as the list's order is.
void sortAnchorCollator(benchmark::State &state)
{
    QStringList titles;
    for (const LinkItem &item : window().store->items())
        titles.append(item.title);
    QCollator collator { QLocale() };
    collator.setCaseSensitivity(Qt::CaseSensitive);
    for (auto _ : state) {
        state.PauseTiming();
        QStringList copy = titles;
        copy.detach();
        state.ResumeTiming();
        std::stable_sort(copy.begin(), copy.end(),
            [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        benchmark::DoNotOptimize(copy.constData());
    }
}

void keystrokeAnchor(benchmark::State &state)
{
    Window &w = window();
    // The titles the real list shows for the same keystroke, in its order.
    QLineEdit *field = w.view->searchField();
    field->clear();
    QTest::keyClick(field, Qt::Key_E);
    QStringList titles;
    ItemListModel *model = w.view->listModel();
    for (int row = 0; row < model->rowCount(); ++row)
        titles.append(model->itemAt(row).title);

    QStringListModel plain;
    QListView list;
    list.setUniformItemSizes(true);
    list.setModel(&plain);
    list.resize(w.view->listView()->size());
    list.show();
    if (!QTest::qWaitForWindowExposed(&list))
        qFatal("the anchor list was never exposed");
    for (auto _ : state) {
        state.PauseTiming();
        plain.setStringList({});
        layOutAndPaint(&list);
        state.ResumeTiming();
        plain.setStringList(titles);
        layOutAndPaint(&list);
    }
    state.counters["rows"] = double(plain.rowCount());
}

#if defined(VORN_HAVE_DBUS)
// What the provider does for one query of the desktop: the ids of the fiches found (checking
// first that the data file is still the one it read), then the titles of the first ones shown.
void desktopSearch(benchmark::State &state)
{
    Window &w = window();
    if (!w.store->flush())
        qFatal("the data file was not written");
    SearchProvider provider(Paths::applicationSupportDirectory(), {});
    provider.search({ QStringLiteral("e") });
    qsizetype found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        provider.search({ QStringLiteral("\u00b5\u00b5") }); // a fresh keystroke, as for the window
        state.ResumeTiming();
        const QStringList ids = provider.search({ QStringLiteral("e") });
        const ResultMetas metas = provider.resultMetas(ids.mid(0, 5));
        found = ids.size();
        benchmark::DoNotOptimize(metas.constData());
    }
    state.counters["results"] = double(found);
}

// The window's filtering alone for the same text, without the list's layout and paint.
void windowFilter(benchmark::State &state)
{
    Window &w = window();
    FilterCache cache;
    FilterState filter;
    filter.searchText = QStringLiteral("e");
    FilterState other;
    other.searchText = QStringLiteral("\u00b5\u00b5");
    cache.filteredPositions(w.store->items(), filter);
    for (auto _ : state) {
        state.PauseTiming();
        cache.filteredPositions(w.store->items(), other);
        state.ResumeTiming();
        const QList<qsizetype> result = cache.filteredPositions(w.store->items(), filter);
        benchmark::DoNotOptimize(result.constData());
    }
}
#endif

} // namespace

int main(int argc, char **argv)
{
    // As the program does first thing.
    ProcessMemory::returnLargeBlocksOnFree();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string n = std::to_string(kCount);
    benchmark::RegisterBenchmark(("memory-over-saves/" + n).c_str(), memoryOverSaves)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    BenchReport::addRatio(
        "memory-after-20-saves/" + n, "memory-after-20-saves/" + n, "memory-at-first-paint/" + n, 1.15);
    benchmark::RegisterBenchmark(("keystroke/" + n).c_str(), keystroke)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7);
    benchmark::RegisterBenchmark(("keystroke-anchor-qlistview/" + n).c_str(), keystrokeAnchor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7);
    BenchReport::addRatio("keystroke/" + n, "keystroke/" + n, "keystroke-anchor-qlistview/" + n, 2.0);
    benchmark::RegisterBenchmark(("first-keystroke/" + n).c_str(), firstPress, searchField, Qt::Key_E)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
    BenchReport::addRatio("first-keystroke/" + n, "first-keystroke/" + n, "keystroke/" + n, 1.5);
    benchmark::RegisterBenchmark(("first-sort/" + n).c_str(), firstPress, sortPicker, Qt::Key_End)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
    benchmark::RegisterBenchmark(("first-sort-anchor-qcollator-stable-sort/" + n).c_str(), sortAnchorCollator)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
    BenchReport::addRatio("first-sort/" + n, "first-sort/" + n, "first-sort-anchor-qcollator-stable-sort/" + n, 0.5);
#if defined(VORN_HAVE_DBUS)
    benchmark::RegisterBenchmark(("desktop-search/" + n).c_str(), desktopSearch)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7);
    benchmark::RegisterBenchmark(("window-filter/" + n).c_str(), windowFilter)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7);
    // The desktop's answer against the window's, as each user meets it. The window's filtering
    // alone is printed beside it: the provider does that work, then names its results.
    BenchReport::addRatio("desktop-search/" + n, "desktop-search/" + n, "keystroke/" + n, 1.0);
#endif
    const int status = BenchReport::run(argc, argv);
    // The window and its store go before the application object.
    windowState().view.reset();
    windowState().services.reset();
    windowState().backups.reset();
    windowState().store.reset();
    return status;
}
