#pragma once

// Holds the worker of a LongWork at one of its reports, as a slow disk would, until the test
// lets it go or the work is cancelled; meanwhile the test looks at the window and acts on it.
#include "platform/ui/LongWork.h"

#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>

class WorkerGate
{
public:
    // Holds the worker of `works` at its report number `holdAt` (0: the first).
    explicit WorkerGate(LongWorks &works, int holdAt = 0)
        : m_works(works)
        , m_state(std::make_shared<State>())
    {
        m_works.setProgressHook(
            [state = m_state, holdAt](qint64, qint64, const QString &, const std::atomic<bool> &cancelled) {
                if (state->reports++ != holdAt)
                    return;
                state->reached.release();
                while (!cancelled && !state->open.tryAcquire(1, 5)) { }
            });
    }
    ~WorkerGate()
    {
        open();
        m_works.setProgressHook({});
    }
    Q_DISABLE_COPY_MOVE(WorkerGate)

    // Runs the event loop until the worker is held there.
    [[nodiscard]] bool waitUntilHeld()
    {
        return QTest::qWaitFor([this] { return m_state->reached.tryAcquire(); }, 30000);
    }
    void open() { m_state->open.release(); }

private:
    struct State {
        QSemaphore reached;
        QSemaphore open;
        std::atomic<int> reports { 0 };
    };
    LongWorks &m_works;
    std::shared_ptr<State> m_state;
};
