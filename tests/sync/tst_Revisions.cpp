/*
 * Checks how saves are related through the revisions they carry. Revisions::following() makes a
 * new revision from the ones it builds on, one generation above them, with their marks as
 * ancestors, newest first. includes() and shared() then answer from those lists whether one save
 * contains another and which saves two versions have in common.
 */
#include "sync/Revisions.h"

#include <QTest>

class TestRevisions : public QObject
{
    Q_OBJECT

private slots:
    void chain_listsWhatItGrewFrom();
    void concurrentSaves_shareTheirStartInOneOrder();
    void longHistory_keepsTheNewestAncestors();
};

void TestRevisions::chain_listsWhatItGrewFrom()
{
    const Revision first = Revisions::following({});
    QCOMPARE(first.mark.generation, 1);
    QVERIFY(first.ancestors.isEmpty());
    const Revision second = Revisions::following({ first });
    const Revision third = Revisions::following({ second });
    QCOMPARE(third.mark.generation, 3);
    QCOMPARE(third.ancestors, (QList<RevisionMark> { second.mark, first.mark }));
    QVERIFY(Revisions::includes(third, first.mark.id));
    // A revision includes itself, not only its ancestors.
    QVERIFY(Revisions::includes(third, third.mark.id));
    QVERIFY(!Revisions::includes(first, third.mark.id));
    QVERIFY(first.mark.id != second.mark.id);
}

void TestRevisions::concurrentSaves_shareTheirStartInOneOrder()
{
    // Two machines save beside each other from one state, then each takes the other's in.
    const Revision start = Revisions::following({ Revisions::following({}) });
    const Revision here = Revisions::following({ start });
    const Revision there = Revisions::following({ start });
    QVERIFY(!Revisions::includes(here, there.mark.id));
    QCOMPARE(Revisions::shared(here, there), QList<QUuid>({ start.mark.id, start.ancestors[0].id }));

    const Revision mergedHere = Revisions::following({ here, there });
    const Revision mergedThere = Revisions::following({ there, here });
    // start is generation 2, here and there are both 3, so the merge is 4: two parents still add
    // one step.
    QCOMPARE(mergedHere.mark.generation, 4);
    QVERIFY(Revisions::includes(mergedHere, there.mark.id) && Revisions::includes(mergedHere, start.mark.id));
    // Both machines find the same newest shared saves, in the same order, whichever side asks.
    const QList<QUuid> shared = Revisions::shared(mergedHere, mergedThere);
    // here, there, start and start's own ancestor. The two merges have ids of their own and are
    // not shared.
    QCOMPARE(shared.size(), 4);
    QCOMPARE(Revisions::shared(mergedThere, mergedHere), shared);
    // here and there have the same generation, so either may come first, as long as both sides
    // agree.
    QVERIFY(shared[0] == here.mark.id || shared[0] == there.mark.id);
    QCOMPARE(shared[2], start.mark.id);
    // A version built on another is shared with it from itself on.
    QCOMPARE(Revisions::shared(mergedHere, here).first(), here.mark.id);
}

void TestRevisions::longHistory_keepsTheNewestAncestors()
{
    Revision first = Revisions::following({});
    Revision revision = first;
    QList<QUuid> ids;
    for (int i = 0; i < 100; ++i) {
        // Prepending before each step keeps ids newest first, without the final revision itself,
        // just as its ancestors are listed.
        ids.prepend(revision.mark.id);
        revision = Revisions::following({ revision });
    }
    QCOMPARE(revision.ancestors.size(), Revisions::kMaxAncestors);
    QCOMPARE(revision.ancestors.first().id, ids.first());
    QCOMPARE(revision.ancestors.last().id, ids[Revisions::kMaxAncestors - 1]);
    // first is the hundredth ancestor back and falls beyond the limit, yet the generation still
    // counts it: 1 + 100 = 101.
    QVERIFY(!Revisions::includes(revision, first.mark.id));
    QCOMPARE(revision.mark.generation, 101);
}

QTEST_GUILESS_MAIN(TestRevisions)
#include "tst_Revisions.moc"
