// Start-up to the first painted main window with 10,000 and 100,000 fiches, beside a minimal
// Qt Widgets program that quits in its main window's first paint event; start-up until the
// list shows all 100,000 (and 300,000) fiches, beside simdjson parsing the data file's bytes plus
// that window; the first start on a data file another program wrote, beside a start on Vorn's own
// form; the start at 10,000 fiches with the page cache dropped before each run (root only), beside
// the minimal window started the same way; and the peak resident memory of Vorn holding 100,000
// fiches, beside the size of their data file. Vorn is the real program, told by
// VORN_STARTUP_REPORT to say when it painted; it and the minimal window (this program, started
// again with --child=minimal) run under an Xvfb server of the benchmark's own, offscreen where
// there is no Xvfb.

#include "BenchData.h"
#include "BenchReport.h"

#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "shell/ui/StartupReport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include <unistd.h>

namespace
{

// "minimal": the anchor window.
int runChild(const QString &kind, int argc, char **argv)
{
    if (kind != QLatin1String("minimal"))
        return 2;
    QApplication app(argc, argv);
    // Ends it at its first paint the way Vorn's own report does.
    StartupReport::reportFirstPaint(
        app, [](QWidget *window) { return qobject_cast<QMainWindow *>(window) != nullptr; });
    QMainWindow window;
    window.resize(1280, 800);
    window.show();
    return app.exec();
}

// An X server for the runs, the benchmark's own: the real program under a real display
// server, as users meet it. Empty when there is no Xvfb (the runs then go offscreen).
class Display
{
public:
    Display()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        for (int number = 90 + int(::getpid() % 100); number < 400; ++number) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            if (QFileInfo::exists(socket) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_server.start(QStringLiteral("Xvfb"),
                { QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
            if (!m_server.waitForStarted(5000))
                return;
            for (int wait = 0; wait < 100 && !QFileInfo::exists(socket); ++wait)
                m_server.waitForFinished(50);
            if (QFileInfo::exists(socket))
                m_name = QStringLiteral(":%1").arg(number);
            return;
        }
    }
    ~Display()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    const QString &name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

Display &display()
{
    static Display shared;
    return shared;
}

struct Home {
    QTemporaryDir dir;
    qint64 fileSize = 0;
    QByteArray bytes;
};

// A home whose data file holds `count` generated fiches: in Vorn's own form, or `foreign`, as
// another program writes the same data (indented, keys in another order), which the first start
// reads by the general path and writes again in Vorn's form.
Home &homeWith(int count, bool foreign = false)
{
    static std::map<std::pair<int, bool>, Home> homes;
    Home &home = homes[{ count, foreign }];
    if (home.fileSize == 0) {
        const QString data = home.dir.filePath(QStringLiteral("data/Vorn"));
        QDir().mkpath(data);
        QByteArray bytes = DataFileCodec::encode(BenchData::generate(count));
        if (foreign)
            bytes = QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Indented);
        if (!SafeFile::write(QDir(data).filePath(QStringLiteral("VornData.json")), bytes))
            qFatal("cannot write the data file");
        home.fileSize = bytes.size();
        home.bytes = bytes;
    }
    return home;
}

// Empties the page cache, so that the next start reads its program, libraries and data from
// the disk. Needs root; false when it cannot.
bool dropPageCache()
{
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2 && control.flush();
}

bool canDropPageCache()
{
    return ::geteuid() == 0 && QFileInfo(QStringLiteral("/proc/sys/vm/drop_caches")).isWritable() && dropPageCache();
}

struct ChildResult {
    double seconds = -1;
    double peakBytes = -1;
};

// "minimal": the anchor window. "vorn": the real program, up to its first painted window.
// "vorn-full": up to the first paint with every fiche in the list.
ChildResult runOnce(const QString &kind, const Home &home)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.dir.filePath(QStringLiteral("cache")));
    if (display().name().isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display().name());
    }
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments { QStringLiteral("--child=") + kind };
    if (kind != QLatin1String("minimal")) {
        program = QStringLiteral(VORN_BINARY_DIR "/vorn");
        arguments.clear();
        env.insert(QStringLiteral("VORN_STARTUP_REPORT"),
            kind == QLatin1String("vorn-full") ? QStringLiteral("list") : QStringLiteral("window"));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long start = StartupReport::steadyNanoseconds();
    child.start(program, arguments);
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return {};
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3 || fields[0] != "painted")
        return {};
    return { double(fields[1].toLongLong() - start) / 1e9, double(fields[2].toLongLong()) };
}

void startUp(benchmark::State &state, const QString &kind, int count, bool cold, bool foreign)
{
    for (auto _ : state) {
        // A foreign file is rewritten by the start: each run begins from a fresh one.
        const Home &home = homeWith(count, foreign);
        if (foreign && !SafeFile::write(home.dir.filePath(QStringLiteral("data/Vorn/VornData.json")), home.bytes))
            qFatal("cannot write the data file");
        if (cold && !dropPageCache()) {
            state.SkipWithError("the page cache could not be dropped");
            break;
        }
        const ChildResult result = runOnce(kind, home);
        if (result.seconds < 0) {
            state.SkipWithError("the child did not paint");
            break;
        }
        state.SetIterationTime(result.seconds);
    }
}

// The minimal window's start plus simdjson parsing the data file's bytes (in memory) into its
// DOM: what a start that shows every fiche cannot well go below.
void startUpAndParse(benchmark::State &state, int count)
{
    const Home &home = homeWith(count);
    const simdjson::padded_string padded(home.bytes.constData(), static_cast<size_t>(home.bytes.size()));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        const ChildResult window = runOnce(QStringLiteral("minimal"), home);
        if (window.seconds < 0) {
            state.SkipWithError("the child did not paint");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson failed");
            break;
        }
        benchmark::DoNotOptimize(root);
        const double parse = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(window.seconds + parse);
    }
}

void peakMemory(benchmark::State &state, int count)
{
    const Home &home = homeWith(count);
    double peak = 0;
    for (auto _ : state) {
        // Once every fiche is in: the first window comes before the decode ends.
        const ChildResult result = runOnce(QStringLiteral("vorn-full"), home);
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
    std::printf("startup: %s\n",
        display().name().isEmpty() ? "offscreen (no Xvfb)" : qPrintable(QStringLiteral("Xvfb ") + display().name()));
    const auto timed = [](const std::string &name, auto &&...args) {
        benchmark::RegisterBenchmark(name.c_str(), std::forward<decltype(args)>(args)...)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5)
            ->Repetitions(3);
    };
    const QString vorn = QStringLiteral("vorn");
    const QString minimal = QStringLiteral("minimal");
    timed("startup/10000", startUp, vorn, 10000, false, false);
    timed("startup-anchor-minimal-window/10000", startUp, minimal, 10000, false, false);
    timed("startup/100000", startUp, vorn, 100000, false, false);
    timed("startup-full-list/100000", startUp, QStringLiteral("vorn-full"), 100000, false, false);
    timed("startup-full-list/300000", startUp, QStringLiteral("vorn-full"), 300000, false, false);
    timed("startup-full-list-foreign-file/100000", startUp, QStringLiteral("vorn-full"), 100000, false, true);
    timed("startup-anchor-simdjson-plus-window/100000", startUpAndParse, 100000);
    const bool cold = canDropPageCache();
    if (cold) {
        timed("startup-cold/10000", startUp, vorn, 10000, true, false);
        timed("startup-anchor-minimal-window-cold/10000", startUp, minimal, 10000, true, false);
    } else {
        std::printf("startup-cold/10000: skipped (dropping the page cache needs root)\n");
    }
    benchmark::RegisterBenchmark("memory/100000", peakMemory, 100000)->Unit(benchmark::kMillisecond)->Iterations(2);
    BenchReport::addRatio("startup/10000", "startup/10000", "startup-anchor-minimal-window/10000", 2.0);
    BenchReport::addRatio("startup/100000", "startup/100000", "startup-anchor-minimal-window/10000", 2.5);
    BenchReport::addRatio(
        "startup-full-list/100000", "startup-full-list/100000", "startup-anchor-simdjson-plus-window/100000", 3.0);
    // The first start on a file another program wrote, against a start on Vorn's own form.
    BenchReport::addRatio("startup-full-list-foreign-file/100000", "startup-full-list-foreign-file/100000",
        "startup-full-list/100000", 1.2);
    // Against the same work three times over: what grows faster than the fiches.
    BenchReport::addRatio(
        "startup-full-list-300000-vs-100000", "startup-full-list/300000", "startup-full-list/100000", 3.3);
    if (cold)
        BenchReport::addRatio(
            "startup-cold/10000", "startup-cold/10000", "startup-anchor-minimal-window-cold/10000", 2.0);
    BenchReport::addRatio("memory/100000", "memory-peak/100000", "memory-anchor-file-size/100000", 3.0);
    return BenchReport::run(argc, argv);
}
