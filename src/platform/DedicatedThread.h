#pragma once

#include <QString>

#include <functional>
#include <memory>

class QThread;

// A thread of its own for work that lives long or blocks: a loop that waits for work all the
// program long, a helper process read from, an export or a check over a whole collection. Such
// work would hold a pool thread for minutes, and the pool's threads are for work split over the
// cores (WorkerPool, Parallel), which would then run on fewer of them. Every thread Vorn makes
// outside that pool is made here.
//
// The thread runs `work` once and ends when it returns. The thread is joined, never detached:
// destroying a DedicatedThread (or assigning another to it) waits for its work to return, so
// the work may use whatever its owner keeps alive until then. The owner tells the work to stop
// first (a flag and a notified condition variable), since nothing here interrupts it.
class DedicatedThread final
{
public:
    // No thread.
    DedicatedThread() noexcept;
    // Starts `work` on a new thread named `name` (shown by debuggers and system monitors; at
    // most 15 characters, as Linux keeps no more).
    DedicatedThread(const QString &name, std::function<void()> work);
    DedicatedThread(DedicatedThread &&other) noexcept;
    // Waits for the work this one holds first.
    DedicatedThread &operator=(DedicatedThread &&other) noexcept;
    ~DedicatedThread();
    DedicatedThread(const DedicatedThread &) = delete;
    DedicatedThread &operator=(const DedicatedThread &) = delete;

    // Whether it holds a thread not yet joined.
    bool joinable() const noexcept { return bool(m_thread); }
    // Waits for the work to return; then holds no thread. Nothing to do when it holds none.
    // Never from the thread's own work.
    void join() noexcept;

private:
    std::unique_ptr<QThread> m_thread;
};
