// Scrolling the backup history sheet at 1,000, 10,000 and 100,000 entries: one page down and a
// full repaint of the list, beside its anchor, the same rows' four lines drawn straight onto a
// pixmap of the same size with the same fonts.

#include "BenchReport.h"
#include "SilentWorkspace.h"

#include "backups/BackupService.h"
#include "backups/ui/BackupHistoryDialog.h"
#include "backups/ui/BackupHistoryModel.h"
#include "platform/Paths.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace
{

// Registers two timings per entry count and pairs them as a ratio: a real dialog being scrolled,
// and a bare painter loop drawing equivalent text. Both take their entries from the same generator
// and push them into one shared backup service before building a dialog. The painter loop opens
// the dialog just to measure its viewport and row height, then closes it before timing starts. The
// store and service are created on first use, inside a benchmark, so main must redirect the data
// directories before running anything.
constexpr int kCounts[] = { 1000, 10000, 100000 };

// Builds entries newest first, each 600 seconds older than the one before, with the number in the
// file name falling by the same step. Sizes grow by 1237 bytes from zero, so entry 2 has 2474.
QList<BackupLog> historyOf(int count)
{
    QList<BackupLog> history;
    history.reserve(count);
    for (int i = 0; i < count; ++i)
        history.append(BackupLog { QUuid::createUuid(), Timestamp::fromReferenceSeconds(819'000'000.0 - i * 600.0),
            QStringLiteral("/home/camille/.local/share/Vorn/AutoBackups/AutoBackup-%1.vornbackup")
                .arg(1797587467 - i * 600),
            qint64(i) * 1237 });
    return history;
}

LinkStore &store()
{
    static LinkStore shared(Paths::applicationSupportDirectory());
    // The comma expression runs load() once, when this static is initialised, and later calls skip
    // it.
    [[maybe_unused]] static const bool loaded = (shared.load(), true);
    return shared;
}

BackupService &backups()
{
    // Calling store() here finishes the store's construction first, so at exit it is destroyed
    // after the service that was built on it.
    static BackupService shared(store());
    return shared;
}

Workspace &workspace()
{
    static SilentWorkspace shared;
    return shared;
}

void scrollHistory(benchmark::State &state, int count)
{
    backups().setBackupHistory(historyOf(count));
    BackupHistoryDialog view(backups(), workspace());
    view.show();
    // Lets pending show and layout events run, so the viewport size and scroll range are read
    // after them.
    QApplication::processEvents();
    QScrollBar *bar = view.list()->verticalScrollBar();
    QPixmap target(view.list()->viewport()->size());
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        // Wraps to the top instead of stopping on a partial page: with a maximum of 100 and a page
        // of 30, the positions are 0, 30, 60, 90, then 0.
        bar->setValue(next > bar->maximum() ? 0 : next);
        view.list()->viewport()->render(&target);
    }
    view.close();
}

void scrollAnchor(benchmark::State &state, int count)
{
    const QList<BackupLog> history = historyOf(count);
    backups().setBackupHistory(history);
    BackupHistoryDialog view(backups(), workspace());
    view.show();
    QApplication::processEvents();
    const QSize size = view.list()->viewport()->size();
    const int rowHeight = view.list()->sizeHintForRow(0);
    view.close();
    // Two extra rows cover those cut at the top and bottom edges: 700 pixels at 68 per row gives
    // 10 + 2 = 12.
    const int rows = size.height() / rowHeight + 2;
    const QFont fonts[] = { TextStyle::font(TextStyle::Style::headline), TextStyle::font(TextStyle::Style::caption),
        TextStyle::font(TextStyle::Style::caption2), TextStyle::font(TextStyle::Style::subheadline) };
    QPixmap target(size);
    int first = 0;
    for (auto _ : state) {
        // Keeps the whole page inside the history: with 1000 entries and 12 rows, first is at most
        // 987 and the last index read is 998. The count must exceed rows.
        first = (first + rows) % (count - rows);
        target.fill(Qt::white);
        // Scoped to the iteration, because a pixmap can't be filled while a painter is still
        // active on it.
        QPainter painter(&target);
        for (int r = 0; r < rows; ++r) {
            const BackupLog &entry = history.at(first + r);
            const int top = r * rowHeight;
            const QString lines[] = { BackupHistoryModel::dateText(entry), entry.filePath,
                BackupHistoryModel::sizeText(entry.fileSize), QStringLiteral("Afficher dans le Finder") };
            for (int l = 0; l < 4; ++l) {
                painter.setFont(fonts[l]);
                // Multiplying before dividing spreads the remainder: a 70-pixel row puts its lines
                // at offsets 0, 17, 35 and 52, plus the margin of 4.
                painter.drawText(QRect(6, top + 4 + l * rowHeight / 4, size.width() - 12, rowHeight / 4),
                    Qt::AlignLeft | Qt::AlignVCenter, lines[l]);
            }
        }
    }
}

void registerAll()
{
    for (int count : kCounts) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(("history-scroll/" + n).c_str(), scrollHistory, count)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(7);
        benchmark::RegisterBenchmark(("history-scroll-anchor-painter/" + n).c_str(), scrollAnchor, count)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(7);
        // These names must match the two registered above.
        BenchReport::addRatio("history-scroll/" + n, "history-scroll/" + n, "history-scroll-anchor-painter/" + n, 2.0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before QApplication exists, so Qt and the stores start out in the temporary directory.
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QApplication app(argc, argv);
    registerAll();
    return BenchReport::run(argc, argv);
}
