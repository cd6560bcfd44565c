#include "TestSupport.h"

#include "platform/DedicatedThread.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// Work that tells when it has begun, then holds until let go, and notes that it ended. A test
// that fails early lets it go through a guard made after its thread, so that it never hangs.
struct HeldWork {
    QSemaphore begun;
    QSemaphore open;
    std::atomic<bool> ended { false };

    std::function<void()> work()
    {
        return [this] {
            begun.release();
            open.acquire();
            ended = true;
        };
    }
    [[nodiscard]] bool waitUntilBegun() { return begun.tryAcquire(1, 30000); }
};

} // namespace

class TestDedicatedThread : public QObject
{
    Q_OBJECT

private slots:
    void runsWorkOnANamedThreadOfItsOwn();
    void destructionAndAssignmentWaitForTheWork();
    void moveHandsTheThreadOver();
};

void TestDedicatedThread::runsWorkOnANamedThreadOfItsOwn()
{
    QThread *ranOn = nullptr;
    QString name;
    DedicatedThread thread(QStringLiteral("Tester"), [&] {
        ranOn = QThread::currentThread();
        name = ranOn->objectName();
    });
    QVERIFY(thread.joinable());
    thread.join();
    QVERIFY(!thread.joinable());
    thread.join(); // nothing left to wait for
    QVERIFY(ranOn && ranOn != QThread::currentThread());
    QCOMPARE(name, QStringLiteral("Tester"));

    // Several at once each run on their own, none waiting for another to end.
    constexpr int count = 6;
    QSemaphore allBegun;
    QSemaphore open;
    std::vector<DedicatedThread> threads;
    const auto letGo = qScopeGuard([&] { open.release(count); });
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(QStringLiteral("Tester %1").arg(i), [&] {
            allBegun.release();
            open.acquire();
        });
    }
    QVERIFY(allBegun.tryAcquire(count, 30000));
}

void TestDedicatedThread::destructionAndAssignmentWaitForTheWork()
{
    HeldWork first;
    {
        DedicatedThread thread(QStringLiteral("Held"), first.work());
        const auto letGo = qScopeGuard([&] { first.open.release(); });
        QVERIFY(first.waitUntilBegun());
    }
    QVERIFY(first.ended);

    // Assigning another waits for the work held before, then holds the new one.
    HeldWork second;
    HeldWork third;
    DedicatedThread thread(QStringLiteral("Held"), second.work());
    const auto letGo = qScopeGuard([&] {
        second.open.release();
        third.open.release();
    });
    QVERIFY(second.waitUntilBegun());
    second.open.release();
    thread = DedicatedThread(QStringLiteral("Held"), third.work());
    QVERIFY(second.ended);
    QVERIFY(third.waitUntilBegun());
    QVERIFY(thread.joinable() && !third.ended);
    third.open.release();
    thread.join();
    QVERIFY(third.ended);
}

void TestDedicatedThread::moveHandsTheThreadOver()
{
    HeldWork held;
    auto from = std::make_unique<DedicatedThread>(QStringLiteral("Moved"), held.work());
    DedicatedThread to;
    const auto letGo = qScopeGuard([&] { held.open.release(); });
    QVERIFY(held.waitUntilBegun());
    to = std::move(*from);
    QVERIFY(!from->joinable());
    from.reset(); // the moved-from one waits for nothing
    QVERIFY(to.joinable() && !held.ended);
    held.open.release();
    to.join();
    QVERIFY(held.ended);

    DedicatedThread none;
    QVERIFY(!none.joinable());
    none.join();
    DedicatedThread alsoNone(std::move(none));
    QVERIFY(!alsoNone.joinable());
}

VORN_GUILESS_TEST_MAIN(TestDedicatedThread)
#include "tst_DedicatedThread.moc"
