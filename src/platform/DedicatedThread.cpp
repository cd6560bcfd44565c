#include "platform/DedicatedThread.h"

#include <QThread>

namespace
{

// A QThread rather than a std::thread: Qt names the system's thread after the object on every
// platform, and the thread has Qt's own data from its start.
class WorkThread final : public QThread
{
public:
    explicit WorkThread(std::function<void()> work)
        : m_work(std::move(work))
    {
    }

private:
    void run() override { m_work(); }

    std::function<void()> m_work;
};

} // namespace

DedicatedThread::DedicatedThread() noexcept = default;

DedicatedThread::DedicatedThread(const QString &name, std::function<void()> work)
    : m_thread(std::make_unique<WorkThread>(std::move(work)))
{
    m_thread->setObjectName(name);
    m_thread->start();
    // Work that never runs never reports its end either, and its owner would wait for it
    // forever: a crash is the honest outcome, as std::thread's uncaught exception would be.
    if (!m_thread->isRunning() && !m_thread->isFinished())
        qFatal("Cannot start the thread %s", qPrintable(name));
}

DedicatedThread::DedicatedThread(DedicatedThread &&other) noexcept = default;

DedicatedThread &DedicatedThread::operator=(DedicatedThread &&other) noexcept
{
    if (this != &other) {
        join();
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

DedicatedThread::~DedicatedThread()
{
    join();
}

void DedicatedThread::join() noexcept
{
    if (!m_thread)
        return;
    Q_ASSERT(QThread::currentThread() != m_thread.get());
    m_thread->wait();
    m_thread.reset();
}
