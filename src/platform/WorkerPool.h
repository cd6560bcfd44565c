#pragma once

#include <QtGlobal>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The threads all of Vorn's parallel work runs on: one pool for the whole program, so that
// work spread over the cores in several places at once never starts more threads than there
// are cores, and no piece of work pays for starting threads of its own.
//
// Whoever waits for work handed to the pool runs it on its own thread when no pool thread has
// begun it yet: waiting never needs a free pool thread, so work running on the pool may hand
// work to the pool and wait for it without any risk of a deadlock, and everything still gets
// done (more slowly) when no thread can be started at all.
namespace WorkerPool
{

// Threads worth using for one piece of work, the calling thread included: one per core, at
// least two and at most eight. The pool has as many threads (those of a QThreadPool of its
// own), started as work arrives.
size_t workerCount();

// Runs run(context, block) for every block in [0, blocks), on the calling thread and on up to
// workerCount() - 1 pool threads; returns once every block is done. Parallel::forEachBlock is
// the typed form.
void runBlocks(qsizetype blocks, void (*run)(void *context, qsizetype block), void *context);

namespace Detail
{

// What a Job shares with the pool thread that may run its work. The work runs at most once,
// on whichever side claims it first.
class JobState
{
public:
    virtual ~JobState() = default;

    // Runs the work unless it was begun or dropped already; true when this call ran it.
    bool runIfQueued() noexcept;
    // Runs the work here unless a pool thread began it, then waits for it to end.
    void runOrWait() noexcept;
    // Drops the work if nothing began it, else waits for it to end.
    void dropOrWait() noexcept;
    bool isFinished() const noexcept { return m_stage.load(std::memory_order_acquire) == finished; }

protected:
    // Runs the work and keeps its result or its exception.
    virtual void execute() noexcept = 0;

private:
    enum Stage : int { queued, running, finished, dropped };
    void waitWhileRunning() noexcept;

    std::atomic<int> m_stage { queued };
};

void submit(std::shared_ptr<JobState> state);

template <typename T> class Outcome
{
public:
    template <typename Work> void compute(Work &work) { m_value.emplace(work()); }
    T take() { return std::move(*m_value); }

private:
    std::optional<T> m_value;
};

template <> class Outcome<void>
{
public:
    template <typename Work> void compute(Work &work) { work(); }
    void take() { }
};

template <typename T> struct ResultState : JobState {
    Outcome<T> outcome;
    std::exception_ptr error;
};

template <typename T, typename Work> struct WorkState final : ResultState<T> {
    template <typename W>
    explicit WorkState(W &&w)
        : work(std::forward<W>(w))
    {
    }
    void execute() noexcept override
    {
        try {
            this->outcome.compute(work);
        } catch (...) {
            this->error = std::current_exception();
        }
    }
    Work work;
};

struct JobAccess;

} // namespace Detail

// Work handed to the pool by start(). Whoever holds the Job decides when to need the result:
// take() returns it (running the work there and then if no pool thread has begun it), and
// letting go of the Job without taking it drops the work if it has not begun and otherwise
// waits for it to end. So the work never outlives its Job, and may use what the Job's owner
// keeps alive that long.
template <typename T> class Job
{
public:
    Job() = default;
    Job(Job &&) noexcept = default;
    Job &operator=(Job &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Job() { reset(); }
    Q_DISABLE_COPY(Job)

    // Whether the Job holds work not yet taken or let go of.
    bool isValid() const { return bool(m_state); }
    // Whether the work has ended, so that take() returns at once.
    bool isFinished() const { return m_state && m_state->isFinished(); }

    // Runs the work on the calling thread unless a pool thread has begun it (or it has run);
    // true when this call ran it, take() then returning at once.
    bool runHere()
    {
        Q_ASSERT(m_state);
        return m_state->runIfQueued();
    }

    // The work's result, or what it threw. Once per Job; the Job is then empty.
    T take()
    {
        Q_ASSERT(m_state);
        const std::shared_ptr<State> state = std::move(m_state);
        state->runOrWait();
        if (state->error)
            std::rethrow_exception(state->error);
        return state->outcome.take();
    }

    // Drops the work if it has not begun, else waits for it to end; the Job is then empty.
    void reset()
    {
        if (const std::shared_ptr<State> state = std::move(m_state))
            state->dropOrWait();
    }

private:
    friend struct Detail::JobAccess;
    using State = Detail::ResultState<T>;

    explicit Job(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    std::shared_ptr<State> m_state;
};

namespace Detail
{

struct JobAccess {
    template <typename T> static Job<T> make(std::shared_ptr<ResultState<T>> state) { return Job<T>(std::move(state)); }
};

} // namespace Detail

// Hands `work` (a callable taking no argument) to the pool.
template <typename Work> auto start(Work &&work) -> Job<std::invoke_result_t<std::decay_t<Work> &>>
{
    using Result = std::invoke_result_t<std::decay_t<Work> &>;
    auto state = std::make_shared<Detail::WorkState<Result, std::decay_t<Work>>>(std::forward<Work>(work));
    Detail::submit(state);
    return Detail::JobAccess::make<Result>(std::move(state));
}

} // namespace WorkerPool
