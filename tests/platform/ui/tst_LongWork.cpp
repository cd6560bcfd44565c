// The runner of long works: the worker, the delayed progress dialog with "Annuler", one work at
// a time, and stopping for a quit.
#include "WidgetTestSupport.h"
#include "WorkerGate.h"

#include "platform/ui/LongWork.h"

#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

using namespace TestSupport;

namespace
{

struct Outcome {
    int stoppedAt = -1; // the piece whose report was refused, -1 when all went through
    bool quitting = false;
};

constexpr qint64 kMiB = 1024 * 1024;

// A work through `pieces` equal pieces of `total` bytes, reporting "fichier-<i>.bin" after
// each; it stops at the first refused report unless told to ignore the cancel.
std::function<Outcome(const LongWork::Progress &)> piecesWork(int pieces, qint64 total, bool ignoreCancel = false)
{
    return [=](const LongWork::Progress &progress) {
        Outcome outcome;
        for (int i = 1; i <= pieces; ++i) {
            const bool goOn = progress(total / pieces * i, total, QStringLiteral("fichier-%1.bin").arg(i));
            if (!goOn && !ignoreCancel) {
                outcome.stoppedAt = i;
                break;
            }
        }
        return outcome;
    };
}

} // namespace

class TestLongWork : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_owner = std::make_unique<QWidget>();
        m_owner->resize(400, 300);
        m_owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_owner.get()));
    }
    void cleanup()
    {
        m_owner.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_works.busy());
        QVERIFY(visibleTopLevels().isEmpty());
    }

    void slowWork_showsProgressKeepsWindowLiveAndCancels_data();
    void slowWork_showsProgressKeepsWindowLiveAndCancels();
    void stopForQuit_waitsAndHandsOverWhatTheWorkMade();
    void deletingOwner_cancelsAndDropsFinish();
    void finishedWork_neverShowsItsDialogOverTheOutcome();

private:
    LongWork *start(std::function<Outcome(const LongWork::Progress &)> work)
    {
        return m_works.start<Outcome>(m_owner.get(),
            { QStringLiteral("Travail"), QStringLiteral("Travail en cours…"), QStringLiteral("Quitter ?"), QString() },
            std::move(work), [this](Outcome outcome, bool quitting) {
                outcome.quitting = quitting;
                m_outcome = outcome;
            });
    }

    LongWorks m_works;
    std::unique_ptr<QWidget> m_owner;
    std::optional<Outcome> m_outcome;
};

void TestLongWork::slowWork_showsProgressKeepsWindowLiveAndCancels_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("bytes"); // shown at the third piece, in French
    QTest::newRow("100 Mo") << 100 * kMiB << QStringLiteral("30,0 Mo sur 100,0 Mo");
    // Beyond what an int counts: the bar counts in larger units.
    QTest::newRow("6 Go") << 6 * 1024 * kMiB << QStringLiteral("1,8 Go sur 6,0 Go");
}

void TestLongWork::slowWork_showsProgressKeepsWindowLiveAndCancels()
{
    QFETCH(qint64, total);
    QFETCH(QString, bytes);
    m_outcome.reset();
    WorkerGate gate(m_works, 2);
    QSignalSpy busy(&m_works, &LongWorks::busyChanged);
    LongWork *work = start(piecesWork(10, total));
    QVERIFY(work);
    QCOMPARE(m_works.current(), work);
    QCOMPARE(busy.count(), 1);
    QCOMPARE(busy.at(0).at(0).toBool(), true);
    QVERIFY(gate.waitUntilHeld());

    // The main thread is free while the worker is held.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    QTRY_VERIFY(ticks >= 5);

    // Only one long work at a time.
    QVERIFY(!start(piecesWork(1, 1)));
    QCOMPARE(m_works.current(), work);

    QProgressDialog *dialog = work->dialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    const QStringList lines = dialog->findChild<QLabel *>()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.mid(0, 2), (QStringList { QStringLiteral("Travail en cours…"), QStringLiteral("fichier-3.bin") }));
    if (QLocale::system().language() == QLocale::French) // as ctest runs it
        QCOMPARE(lines.at(2), bytes);
    auto *bar = dialog->findChild<QProgressBar *>();
    QVERIFY(bar->maximum() > 0);
    QVERIFY2(qAbs(double(bar->value()) / bar->maximum() - 0.3) < 0.001, qPrintable(lines.at(2)));
    QVERIFY(!bar->accessibleName().isEmpty());
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QCOMPARE(cancel->text(), QStringLiteral("Annuler"));
    QCOMPARE(cancel->accessibleName(), QStringLiteral("Annuler"));

    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(m_outcome.has_value());
    QCOMPARE(m_outcome->stoppedAt, 3); // the held report was refused, no later one was made
    QVERIFY(!m_outcome->quitting);
    QVERIFY(!m_works.busy());
    QCOMPARE(busy.count(), 2);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QTRY_VERIFY(!m_owner->findChild<QProgressDialog *>());

    // The next work starts.
    m_outcome.reset();
    QVERIFY(start(piecesWork(1, 1)));
    QTRY_VERIFY(m_outcome.has_value());
    QCOMPARE(m_outcome->stoppedAt, -1);
}

void TestLongWork::stopForQuit_waitsAndHandsOverWhatTheWorkMade()
{
    m_outcome.reset();
    WorkerGate gate(m_works);
    // It finishes its pieces whatever it is told: its result is still handed over.
    LongWork *work = start(piecesWork(4, 4, true));
    QVERIFY(gate.waitUntilHeld());
    work->stopForQuit();
    QVERIFY(m_outcome.has_value()); // at once, without the event loop
    QCOMPARE(m_outcome->stoppedAt, -1);
    QVERIFY(m_outcome->quitting);
    QVERIFY(!m_works.busy());
}

void TestLongWork::deletingOwner_cancelsAndDropsFinish()
{
    m_outcome.reset();
    WorkerGate gate(m_works);
    auto stopped = std::make_shared<std::atomic<int>>(0);
    const auto work = piecesWork(4, 4);
    QVERIFY(start([work, stopped](const LongWork::Progress &progress) {
        const Outcome outcome = work(progress);
        *stopped = outcome.stoppedAt;
        return outcome;
    }));
    QVERIFY(gate.waitUntilHeld());
    QSignalSpy busy(&m_works, &LongWorks::busyChanged);
    m_owner.reset();
    QCOMPARE(stopped->load(), 1); // the worker was told and waited for
    QCOMPARE(busy.count(), 1);
    QVERIFY(!m_works.busy());
    QCoreApplication::sendPostedEvents();
    QVERIFY(!m_outcome.has_value());
}

// A small work ends before its dialog is due; its finish then shows the outcome in an alert,
// whose event loop outlasts the dialog's delay. The dialog must not come up over the alert and
// take its keyboard ("Annuler" on a finished backup).
void TestLongWork::finishedWork_neverShowsItsDialogOverTheOutcome()
{
    QPointer<QProgressDialog> dialog;
    bool shownDuringOutcome = false;
    bool outcomeShown = false;
    LongWork *work = m_works.start<Outcome>(m_owner.get(),
        { QStringLiteral("Sauvegarde"), QStringLiteral("Sauvegarde en cours…"), QString(), QString() },
        piecesWork(1, 7000), [&](Outcome, bool) {
            // As an alert does: a loop of its own, longer than the dialog's delay.
            QEventLoop alert;
            QTimer look;
            connect(&look, &QTimer::timeout, &alert, [&] {
                for (QProgressDialog *d : m_owner->findChildren<QProgressDialog *>())
                    shownDuringOutcome = shownDuringOutcome || d->isVisible();
            });
            look.start(20);
            QTimer::singleShot(1200, &alert, &QEventLoop::quit);
            alert.exec();
            outcomeShown = true;
        });
    QVERIFY(work);
    dialog = work->dialog();
    QTRY_VERIFY(outcomeShown);
    QVERIFY(!shownDuringOutcome);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!dialog);
}

VORN_WIDGET_TEST_MAIN(TestLongWork)
#include "tst_LongWork.moc"
