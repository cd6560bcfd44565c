// Start-up to the first painted main window with 10,000 fiches, beside a minimal Qt Widgets
// program that quits in its main window's first paint event; and the peak resident memory of
// Vorn holding 100,000 fiches, beside the size of their data file. Both run as child
// processes of this program (itself, started again with --child=...), offscreen.

#include "BenchData.h"
#include "BenchReport.h"
#include "SilentPrompter.h"
#include "health/HealthMarks.h"

#include "backups/BackupService.h"
#include "detail/ui/DetailHooks.h"
#include "fulltext/ExtractionHelper.h"
#include "fulltext/FullTextService.h"
#include "mainwindow/ui/AppServices.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Settings.h"
#include "platform/ui/DesktopWorkspace.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/StartupPreload.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace
{

long long monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Ends the child at the first paint of a main window: prints when, and the peak memory, then
// leaves at once (tearing down is no part of a start-up).
class FirstPaint final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && qobject_cast<QMainWindow *>(static_cast<QWidget *>(watched)->window())) {
            std::printf("painted %lld %lld\n", monotonicNanoseconds(), peakResidentBytes());
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};

int runChild(const QString &kind, int argc, char **argv)
{
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    app.installEventFilter(&firstPaint);
    if (kind == QLatin1String("minimal")) {
        QMainWindow window;
        window.resize(1280, 800);
        window.show();
        return app.exec();
    }
    // As the program's entry does, without the single-instance lock and the translations.
    const StartupPreload startupPreload;
    SilentPrompter prompter;
    DesktopWorkspace workspace;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    LongWorks longWorks;
    Settings::Notifier settings;
    HealthMarks healthMarks(store);
    FullTextService::Options fullTextOptions;
    fullTextOptions.extractor.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
    fullTextOptions.extractor.arguments = ExtractionHelper::arguments();
    FullTextService fullText(store, fullTextOptions);
    AppServices services { store, backups, prompter, workspace, longWorks, settings, healthMarks, fullText, {}, {} };
    DetailHooks::install(services.windows);
    MainWindow *window = MainWindow::openNew(services);
    window->resize(1280, 800);
    return app.exec();
}

struct Home {
    QTemporaryDir dir;
    qint64 fileSize = 0;
};

// A home whose data file holds `count` generated fiches.
Home &homeWith(int count)
{
    static std::map<int, Home> homes;
    Home &home = homes[count];
    if (home.fileSize == 0) {
        const QString data = home.dir.filePath(QStringLiteral("data/Vorn"));
        QDir().mkpath(data);
        const QByteArray bytes = DataFileCodec::encode(BenchData::generate(count));
        if (!SafeFile::write(QDir(data).filePath(QStringLiteral("VornData.json")), bytes))
            qFatal("cannot write the data file");
        home.fileSize = bytes.size();
    }
    return home;
}

struct ChildResult {
    double seconds = -1;
    double peakBytes = -1;
};

ChildResult runOnce(const QString &kind, const Home &home)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long start = monotonicNanoseconds();
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child=") + kind });
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return {};
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3 || fields[0] != "painted")
        return {};
    return { double(fields[1].toLongLong() - start) / 1e9, double(fields[2].toLongLong()) };
}

void startUp(benchmark::State &state, const QString &kind, int count)
{
    const Home &home = homeWith(count);
    for (auto _ : state) {
        const ChildResult result = runOnce(kind, home);
        if (result.seconds < 0) {
            state.SkipWithError("the child did not paint");
            break;
        }
        state.SetIterationTime(result.seconds);
    }
}

void peakMemory(benchmark::State &state, int count)
{
    const Home &home = homeWith(count);
    double peak = 0;
    for (auto _ : state) {
        const ChildResult result = runOnce(QStringLiteral("vorn"), home);
        if (result.peakBytes <= 0) {
            state.SkipWithError("the child did not paint");
            break;
        }
        peak = std::max(peak, result.peakBytes);
    }
    const std::string n = std::to_string(count);
    BenchReport::setValue("memory-peak/" + n, peak);
    BenchReport::setValue("memory-anchor-file-size/" + n, double(home.fileSize));
    state.counters["peakMB"] = peak / 1e6;
    state.counters["fileMB"] = double(home.fileSize) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--child=")))
            return runChild(arg.mid(8), 1, argv);
    }
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("startup/10000", startUp, QStringLiteral("vorn"), 10000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("startup-anchor-minimal-window/10000", startUp, QStringLiteral("minimal"), 10000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("memory/100000", peakMemory, 100000)->Unit(benchmark::kMillisecond)->Iterations(2);
    BenchReport::addRatio("startup/10000", "startup/10000", "startup-anchor-minimal-window/10000", 2.0);
    BenchReport::addRatio("memory/100000", "memory-peak/100000", "memory-anchor-file-size/100000", 3.0);
    return BenchReport::run(argc, argv);
}
