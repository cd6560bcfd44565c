#include "TestSupport.h"

#include "sync/CollectionMerge.h"
#include "sync/KnownStates.h"

#include <QTest>

#include <random>

using namespace TestSupport;

class TestKnownStates : public QObject
{
    Q_OBJECT

private slots:
    void everyKeptStateComesBackWhole();
};

void TestKnownStates::everyKeptStateComesBackWhole()
{
    // A history of edits, additions, deletions, moves and category changes, each state
    // remembered under its own revision; then each one asked back.
    std::mt19937 random(7);
    constexpr qsizetype kCapacity = 6;
    KnownStates known(kCapacity);
    SavedData state;
    state.categories = { QStringLiteral("A") };
    for (int i = 0; i < 5; ++i)
        state.items.append(webFiche(QStringLiteral("f%1").arg(i)));
    QList<std::pair<QUuid, SavedData>> history;
    for (int step = 0; step < 20; ++step) {
        const QUuid revision = QUuid::createUuid();
        known.add(revision, state);
        history.append({ revision, state });
        switch (random() % 5) {
        case 0:
            state.items.append(webFiche(QStringLiteral("n%1").arg(step)));
            break;
        case 1:
            if (state.items.size() > 1)
                state.items.removeAt(qsizetype(random() % state.items.size()));
            break;
        case 2:
            state.items[qsizetype(random() % state.items.size())].title = QStringLiteral("changée %1").arg(step);
            break;
        case 3:
            state.items.move(0, state.items.size() - 1);
            state.items.last().isFavorite = !state.items.last().isFavorite;
            break;
        default:
            state.categories.append(QStringLiteral("C%1").arg(step));
            state.lastBackupDate = Timestamp::fromReferenceSeconds(step);
            break;
        }
    }
    // The same revision again is not a new state.
    known.add(history.last().first, state);
    QCOMPARE(known.size(), kCapacity);

    for (qsizetype i = 0; i < history.size(); ++i) {
        const std::optional<SavedData> found = known.find({ history[i].first });
        if (i < history.size() - kCapacity) {
            QVERIFY(!found);
            continue;
        }
        QVERIFY(found);
        QVERIFY2(CollectionMerge::sameState(*found, history[i].second), qPrintable(QString::number(i)));
        QCOMPARE(found->categories, history[i].second.categories);
    }
    // The first of several revisions that is known, in the order given.
    const std::optional<SavedData> first = known.find({ QUuid::createUuid(), history[15].first, history.last().first });
    QVERIFY(first && CollectionMerge::sameState(*first, history[15].second));
    QVERIFY(!known.find({ QUuid::createUuid() }));
    // Several at once, in the order given, the unknown left out, at most as many as asked.
    const QList<SavedData> several = known.findEach(
        { history[16].first, QUuid::createUuid(), history.last().first, history[14].first, history[18].first }, 3);
    QCOMPARE(several.size(), 3);
    QVERIFY(CollectionMerge::sameState(several[0], history[16].second));
    QVERIFY(CollectionMerge::sameState(several[1], history.last().second));
    QVERIFY(CollectionMerge::sameState(several[2], history[14].second));
}

VORN_GUILESS_TEST_MAIN(TestKnownStates)
#include "tst_KnownStates.moc"
