/*
 * Checks how blocks and single jobs share the threads of one pool, above all when none of them is
 * free. PoolHold occupies threads until it is destroyed, and BlockLog notes where and how often
 * each block ran, so that a test can tell work done by the pool from work done by the caller.
 * Semaphores fix the order of events, with time limits on the test thread's waits so that work
 * which never begins becomes a failed check. The cases cover spreading blocks, nesting them,
 * failures inside them, and taking, running or dropping a job.
 */
#include "TestSupport.h"

#include "platform/Parallel.h"
#include "platform/WorkerPool.h"

#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

// Keeps `count` pool threads busy until it goes, as long work elsewhere in the program would.
class PoolHold
{
public:
    // The jobs use the members through this, which is why the object can be neither copied nor
    // moved. A count of 0, as on a pool of one thread with one left free, starts nothing, and
    // waitUntilHeld() then succeeds at once.
    explicit PoolHold(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_jobs.push_back(WorkerPool::start([this] {
                m_begun.release();
                m_open.acquire();
            }));
        }
    }
    ~PoolHold()
    {
        // The permits come before the clearing: letting go of a job that has begun waits for its
        // end, so clearing first would wait forever on m_open. It also lets a test that fails
        // early leave without hanging.
        m_open.release(int(m_jobs.size()));
        m_jobs.clear();
    }
    Q_DISABLE_COPY_MOVE(PoolHold)

    // Whether every job has begun, each holding a thread of its own.
    [[nodiscard]] bool waitUntilHeld() { return m_begun.tryAcquire(int(m_jobs.size()), 60000); }

private:
    QSemaphore m_begun;
    QSemaphore m_open;
    std::vector<WorkerPool::Job<void>> m_jobs;
};

// An int, as the counts of QSemaphore are.
int poolThreads()
{
    return int(WorkerPool::workerCount());
}

// Runs `blocks` blocks, each noting how often it ran and on which thread.
struct BlockLog {
    explicit BlockLog(qsizetype blocks)
        : runs(size_t(blocks))
        , threads(size_t(blocks))
    {
    }
    void run(qsizetype block)
    {
        // Counted atomically, since the mistake looked for is two threads running the same block.
        // The thread ids need no lock as long as each block runs once, each having its own slot;
        // they are read after the blocks have ended.
        runs[size_t(block)].fetch_add(1);
        threads[size_t(block)] = std::this_thread::get_id();
    }
    // With no blocks at all this holds, which is what the "none" and "negative" rows rely on.
    bool eachRanOnce() const
    {
        for (const std::atomic<int> &r : runs) {
            if (r.load() != 1)
                return false;
        }
        return true;
    }
    bool allOn(std::thread::id thread) const
    {
        for (const std::thread::id &t : threads) {
            if (t != thread)
                return false;
        }
        return true;
    }
    // Sized once by the constructor: atomics can be neither copied nor moved, so this vector could
    // not grow.
    std::vector<std::atomic<int>> runs;
    std::vector<std::thread::id> threads;
};

} // namespace

class TestWorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void forEachBlock_runsEveryBlockOnceIntoItsOwnSlot_data();
    void forEachBlock_runsEveryBlockOnceIntoItsOwnSlot();
    void forEachBlock_runsBlocksAtOnceOnThePool();
    void forEachBlock_busyPool_callerRunsEveryBlock();
    void forEachBlock_nested_neverWaitsForAFreeThread();
    void forEachBlock_rethrowsLowestFailingBlockOnceAllBegunEnded_data();
    void forEachBlock_rethrowsLowestFailingBlockOnceAllBegunEnded();
    void job_takeGivesResultOrRethrows();
    void job_notBegun_runsOnTakerOrIsDropped();
    void job_begun_lettingGoWaitsForIt();
};

void TestWorkerPool::forEachBlock_runsEveryBlockOnceIntoItsOwnSlot_data()
{
    QTest::addColumn<qsizetype>("blocks");
    QTest::newRow("none") << qsizetype(0);
    QTest::newRow("negative") << qsizetype(-3);
    QTest::newRow("one") << qsizetype(1);
    QTest::newRow("fewer than the threads") << qsizetype(3);
    QTest::newRow("many") << qsizetype(20000);
}

void TestWorkerPool::forEachBlock_runsEveryBlockOnceIntoItsOwnSlot()
{
    QFETCH(qsizetype, blocks);
    // A negative number of blocks means none: -3 gives empty vectors, and any call of the block
    // would then write outside them.
    const size_t count = size_t(std::max<qsizetype>(blocks, 0));
    BlockLog log { qsizetype(count) };
    // -1 is no square, so a slot that was never written cannot pass for a result.
    std::vector<qint64> results(count, -1);
    Parallel::forEachBlock(blocks, [&](qsizetype block) {
        log.run(block);
        results[size_t(block)] = qint64(block) * block;
    });
    QVERIFY(log.eachRanOnce());
    for (size_t i = 0; i < count; ++i)
        QCOMPARE(results[i], qint64(i) * qint64(i));
}

void TestWorkerPool::forEachBlock_runsBlocksAtOnceOnThePool()
{
    // Each block waits for the other to begin: done one after the other, neither would end.
    QSemaphore begun[2];
    std::atomic<int> met { 0 };
    Parallel::forEachBlock(2, [&](qsizetype block) {
        // Each block announces itself before it waits: block 0 releases begun[0] and waits on
        // begun[1], block 1 the reverse. Waiting first would block both until the time runs out.
        begun[block].release();
        if (begun[1 - block].tryAcquire(1, 60000))
            met.fetch_add(1);
    });
    QCOMPARE(met.load(), 2);
}

void TestWorkerPool::forEachBlock_busyPool_callerRunsEveryBlock()
{
    PoolHold hold(poolThreads());
    // Without this wait a helper could still find a free thread, and the check on the caller's
    // thread would depend on luck.
    QVERIFY(hold.waitUntilHeld());
    BlockLog log(200);
    Parallel::forEachBlock(200, [&](qsizetype block) { log.run(block); });
    QVERIFY(log.eachRanOnce());
    QVERIFY(log.allOn(std::this_thread::get_id()));
}

void TestWorkerPool::forEachBlock_nested_neverWaitsForAFreeThread()
{
    // Work on the only pool thread left spreads blocks: its helpers find no thread, and it
    // runs every block itself.
    {
        // One thread is left free, and the job below takes it.
        PoolHold hold(poolThreads() - 1);
        QVERIFY(hold.waitUntilHeld());
        QSemaphore begun;
        BlockLog log(100);
        WorkerPool::Job<std::thread::id> job = WorkerPool::start([&] {
            begun.release();
            Parallel::forEachBlock(100, [&](qsizetype block) { log.run(block); });
            return std::this_thread::get_id();
        });
        // Taking a job that has not begun would run it on this thread, so take() must come after
        // this.
        QVERIFY(begun.tryAcquire(1, 60000)); // on the pool, not on this thread
        const std::thread::id worker = job.take();
        QVERIFY(worker != std::this_thread::get_id());
        QVERIFY(log.eachRanOnce());
        QVERIFY(log.allOn(worker));
    }
    // Every pool thread in an outer block spreads inner blocks of its own.
    const qsizetype outer = 4 * qsizetype(WorkerPool::workerCount());
    const qsizetype inner = 300;
    // One slot for each pair of outer and inner block: with 300 inner ones, outer 2 and inner 5
    // land in slot 605. The hold above has ended by now, so the whole pool takes part.
    BlockLog log(outer * inner);
    Parallel::forEachBlock(
        outer, [&](qsizetype o) { Parallel::forEachBlock(inner, [&](qsizetype i) { log.run(o * inner + i); }); });
    QVERIFY(log.eachRanOnce());
}

void TestWorkerPool::forEachBlock_rethrowsLowestFailingBlockOnceAllBegunEnded_data()
{
    QTest::addColumn<bool>("poolBusy");
    QTest::newRow("on the pool") << false;
    QTest::newRow("pool busy, all on the caller") << true;
}

void TestWorkerPool::forEachBlock_rethrowsLowestFailingBlockOnceAllBegunEnded()
{
    QFETCH(bool, poolBusy);
    // Declared out here so that the pool stays held until the test ends, not just inside the
    // condition.
    std::unique_ptr<PoolHold> hold;
    if (poolBusy) {
        hold = std::make_unique<PoolHold>(poolThreads());
        QVERIFY(hold->waitUntilHeld());
    }
    constexpr qsizetype kBlocks = 2000;
    constexpr qsizetype kFirstBad = 700;
    constexpr qsizetype kSecondBad = 900;
    BlockLog log(kBlocks);
    std::atomic<int> running { 0 };
    QString caught;
    try {
        Parallel::forEachBlock(kBlocks, [&](qsizetype block) {
            running.fetch_add(1);
            log.run(block);
            // Counted down before the throw, so that failing blocks leave the count too. Anything
            // but 0 afterwards means that forEachBlock returned while a block was still running.
            running.fetch_sub(1);
            if (block == kFirstBad || block == kSecondBad)
                throw std::runtime_error(std::to_string(block));
        });
    } catch (const std::runtime_error &e) {
        caught = QString::fromLatin1(e.what());
    }
    // Block 900 may fail first on another thread; the caller must still get the failure of 700.
    QCOMPARE(caught, QString::number(kFirstBad));
    QCOMPARE(running.load(), 0);
    // Every block before the failure ran, each once; none ran twice.
    for (qsizetype block = 0; block < kBlocks; ++block) {
        const int runs = log.runs[size_t(block)].load();
        // Up to and including 700 each block ran exactly once. Beyond it, other threads may have
        // begun some before the failure was known, so there 0 and 1 are both right.
        QVERIFY2(block <= kFirstBad ? runs == 1 : runs <= 1, qPrintable(QString::number(block)));
    }
    if (poolBusy) {
        // One after the other, nothing after the failure begins.
        for (qsizetype block = kFirstBad + 1; block < kBlocks; ++block)
            QCOMPARE(log.runs[size_t(block)].load(), 0);
    }
}

void TestWorkerPool::job_takeGivesResultOrRethrows()
{
    // A unique_ptr cannot be copied, so this also shows that a result is moved out to the taker.
    WorkerPool::Job<std::unique_ptr<QString>> made
        = WorkerPool::start([] { return std::make_unique<QString>(QStringLiteral("fait")); });
    WorkerPool::Job<int> failed = WorkerPool::start([]() -> int { throw std::length_error("trop long"); });
    QVERIFY(made.isValid());
    const std::unique_ptr<QString> result = made.take();
    // A result can be taken once; the job is empty afterwards.
    QVERIFY(!made.isValid());
    QVERIFY(result);
    QCOMPARE(*result, QStringLiteral("fait"));
    QVERIFY_THROWS_EXCEPTION(std::length_error, failed.take());
}

void TestWorkerPool::job_notBegun_runsOnTakerOrIsDropped()
{
    std::atomic<bool> droppedRan { false };
    std::thread::id taker;
    {
        // With every thread held, the three jobs below stay in the queue, so what happens to them
        // is decided here and not by the pool.
        PoolHold hold(poolThreads());
        QVERIFY(hold.waitUntilHeld());
        WorkerPool::Job<std::thread::id> taken = WorkerPool::start([] { return std::this_thread::get_id(); });
        WorkerPool::Job<void> dropped = WorkerPool::start([&] { droppedRan = true; });
        WorkerPool::Job<std::thread::id> ranHere = WorkerPool::start([] { return std::this_thread::get_id(); });
        QVERIFY(!taken.isFinished());
        // Nobody has begun it, so take() runs it on this thread instead of waiting for the held
        // pool; the id it returns is compared at the end.
        taker = taken.take();
        QVERIFY(ranHere.runHere());
        QVERIFY(ranHere.isFinished());
        // runHere() tells whether this call ran the work. The result of the first run stays in the
        // job for take().
        QVERIFY(!ranHere.runHere()); // once only
        QCOMPARE(ranHere.take(), std::this_thread::get_id());
        dropped.reset();
        QVERIFY(!dropped.isValid());
    }
    // Work handed over later begins after the pool has taken up the dropped one, and found
    // nothing to do.
    QSemaphore begun;
    WorkerPool::Job<void> later = WorkerPool::start([&] { begun.release(); });
    QVERIFY(begun.tryAcquire(1, 60000));
    later.take();
    QCOMPARE(taker, std::this_thread::get_id());
    QVERIFY(!droppedRan);
}

void TestWorkerPool::job_begun_lettingGoWaitsForIt()
{
    QSemaphore begun;
    QSemaphore open;
    std::atomic<bool> ended { false };
    WorkerPool::Job<void> job = WorkerPool::start([&] {
        begun.release();
        open.acquire();
        ended = true;
    });
    QVERIFY(begun.tryAcquire(1, 60000));
    QVERIFY(!job.runHere()); // a pool thread has it
    // Another thread has to open, since reset() blocks this one until the work ends.
    std::thread opener([&] { open.release(); });
    job.reset();
    // Read before the join, right after reset() returns: the flag must be set by then, without
    // help from any later wait.
    const bool endedWhenLetGo = ended;
    opener.join();
    QVERIFY(endedWhenLetGo);
}

VORN_GUILESS_TEST_MAIN(TestWorkerPool)
#include "tst_WorkerPool.moc"
