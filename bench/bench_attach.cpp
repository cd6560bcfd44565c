// Attaching a file of 1 GiB the way the attachments panel does (the copy into the attachments
// folder on a worker, reporting its progress at every piece, then flushed to the disk before it
// takes its name), beside `cp` of the same file in the same folder followed by `sync` of the
// copy: both leave a whole copy on the disk.

#include "BenchReport.h"

#include "records/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>

namespace
{

constexpr qint64 kSize = qint64(1) << 30;

QString g_root;

QString sourcePath()
{
    return QDir(g_root).filePath(QStringLiteral("source.bin"));
}

QString folderPath()
{
    return QDir(g_root).filePath(QStringLiteral("Vorn_Attachments"));
}

void makeSource()
{
    QFile file(sourcePath());
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the source file");
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(20261219);
    for (qint64 written = 0; written < kSize; written += block.size()) {
        rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            qFatal("cannot write the source file");
    }
}

void emptyFolder()
{
    QDir(folderPath()).removeRecursively();
    QDir().mkpath(folderPath());
}

void attach(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        emptyFolder();
        std::atomic<qint64> reported { 0 };
        state.ResumeTiming();
        const DataFolder::AttachmentCopy copy
            = DataFolder::copyForAttachment(sourcePath(), folderPath(), [&reported](qint64 done, qint64) {
                  reported.store(done, std::memory_order_relaxed);
                  return true;
              });
        if (!copy.result)
            qFatal("the copy failed: %s", qPrintable(copy.result.error));
        benchmark::DoNotOptimize(reported.load());
    }
}

void attachAnchorCp(benchmark::State &state)
{
    const QString target = QDir(folderPath()).filePath(QStringLiteral("source.bin"));
    for (auto _ : state) {
        state.PauseTiming();
        emptyFolder();
        state.ResumeTiming();
        if (QProcess::execute(QStringLiteral("cp"), { sourcePath(), target }) != 0
            || QProcess::execute(QStringLiteral("sync"), { target }) != 0)
            qFatal("cp or sync failed");
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    g_root = root.path();
    makeSource();
    benchmark::RegisterBenchmark("attach-1gib", attach)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("attach-anchor-cp-sync-1gib", attachAnchorCp)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
    BenchReport::addRatio("attach-1gib", "attach-1gib", "attach-anchor-cp-sync-1gib", 1.3);
    return BenchReport::run(argc, argv);
}
