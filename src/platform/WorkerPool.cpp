#include "platform/WorkerPool.h"

#include <QGlobalStatic>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using WorkerPool::Detail::JobState;

// The work handed to the pool waits in a queue of its own, which the threads of a QThreadPool
// take in order: a work costs no allocation in Qt's pool, and its handing over is plain
// standard synchronisation.
//
// A thread that finds the queue empty waits a while for more before it goes back to Qt's pool,
// and new work goes to the thread that has waited the shortest. So a piece of work spread over
// a few threads runs on the threads of the last one, whose caches, and whose memory allocator
// arenas, still hold what that work left; Qt's pool would hand it to the threads idle the
// longest instead.
class Pool final
{
public:
    Pool()
        : m_maxThreads(WorkerPool::workerCount())
        , m_dispatcher(*this)
    {
        m_dispatcher.setAutoDelete(false);
        m_threads.setMaxThreadCount(int(m_maxThreads));
    }
    ~Pool()
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (Idle *idle : m_idle)
            idle->wake.notify_one();
        // m_threads goes first and waits for its threads.
    }
    Q_DISABLE_COPY_MOVE(Pool)

    void submit(std::shared_ptr<JobState> state)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_waiting.push_back(std::move(state));
            if (!m_idle.empty()) {
                Idle *idle = m_idle.back();
                m_idle.pop_back();
                idle->woken = true;
                idle->wake.notify_one();
                return;
            }
            // With every thread busy, the first to be done takes it.
            if (m_working + m_starting >= m_maxThreads)
                return;
            ++m_starting;
        }
        m_threads.start(&m_dispatcher);
    }

private:
    // A thread waiting for work, on its own stack while it waits.
    struct Idle {
        std::condition_variable wake;
        bool woken = false;
    };

    static constexpr std::chrono::seconds kIdleWait { 30 };

    void work()
    {
        std::unique_lock lock(m_mutex);
        --m_starting;
        ++m_working;
        for (;;) {
            while (!m_waiting.empty()) {
                std::shared_ptr<JobState> state = std::move(m_waiting.front());
                m_waiting.pop_front();
                lock.unlock();
                // Nothing to do when its Job has run or dropped it meanwhile.
                state->runIfQueued();
                state.reset();
                lock.lock();
            }
            if (m_stopping)
                break;
            Idle idle;
            m_idle.push_back(&idle);
            idle.wake.wait_for(lock, kIdleWait, [&] { return idle.woken || m_stopping; });
            if (!idle.woken) {
                std::erase(m_idle, &idle);
                break;
            }
        }
        --m_working;
    }

    class Dispatcher final : public QRunnable
    {
    public:
        explicit Dispatcher(Pool &pool)
            : m_pool(pool)
        {
        }
        void run() override { m_pool.work(); }

    private:
        Pool &m_pool;
    };

    const size_t m_maxThreads;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<JobState>> m_waiting;
    size_t m_working = 0; // threads taking work from the queue, or waiting for more
    size_t m_starting = 0; // threads asked of Qt's pool that have not begun yet
    std::vector<Idle *> m_idle; // the one that began waiting last at the back
    bool m_stopping = false;
    Dispatcher m_dispatcher;
    // Last, so that it goes first: its end waits for the threads, which use the rest.
    QThreadPool m_threads;
};

Q_GLOBAL_STATIC(Pool, thePool)

} // namespace

size_t WorkerPool::workerCount()
{
    static const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
    return count;
}

bool WorkerPool::Detail::JobState::runIfQueued() noexcept
{
    int expected = queued;
    if (!m_stage.compare_exchange_strong(expected, running, std::memory_order_acquire))
        return false;
    execute();
    m_stage.store(finished, std::memory_order_release);
    m_stage.notify_all();
    return true;
}

void WorkerPool::Detail::JobState::waitWhileRunning() noexcept
{
    // Acquire: what the work wrote is seen once it has finished.
    while (m_stage.load(std::memory_order_acquire) == running)
        m_stage.wait(running, std::memory_order_acquire);
}

void WorkerPool::Detail::JobState::runOrWait() noexcept
{
    if (!runIfQueued())
        waitWhileRunning();
}

void WorkerPool::Detail::JobState::dropOrWait() noexcept
{
    int expected = queued;
    if (!m_stage.compare_exchange_strong(expected, dropped, std::memory_order_acquire))
        waitWhileRunning();
}

void WorkerPool::Detail::submit(std::shared_ptr<JobState> state)
{
    thePool()->submit(std::move(state));
}

void WorkerPool::runBlocks(qsizetype blocks, void (*run)(void *, qsizetype), void *context)
{
    if (blocks <= 0)
        return;
    // Blocks are handed out in order to whoever asks next, the calling thread included. After a
    // block throws, no new block begins; the exception of the lowest such block is rethrown,
    // which is the one running the blocks one after the other would have given: every block
    // before it had been handed out already, so it ran.
    std::atomic<qsizetype> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex errorMutex;
    qsizetype errorBlock = blocks;
    std::exception_ptr error;
    const auto loop = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            const qsizetype block = next.fetch_add(1, std::memory_order_relaxed);
            if (block >= blocks)
                return;
            try {
                run(context, block);
            } catch (...) {
                const std::lock_guard lock(errorMutex);
                if (block < errorBlock) {
                    errorBlock = block;
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    {
        // Declared after what the helpers use, so that leaving this scope in any way waits for
        // the helpers that began and drops the others before any of it goes.
        std::vector<Job<void>> helpers;
        const size_t count = std::min(workerCount() - 1, size_t(blocks - 1));
        helpers.reserve(count);
        for (size_t i = 0; i < count; ++i)
            helpers.push_back(start(loop));
        loop();
        // A helper that no thread has begun by now would find no block left.
        for (Job<void> &helper : helpers)
            helper.reset();
    }
    if (error)
        std::rethrow_exception(error);
}
