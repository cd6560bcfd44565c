#include "TestSupport.h"

#include "records/Stamps.h"
#include "sync/CollectionMerge.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <map>

namespace
{

LinkItem fiche(int n)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Fiche %1").arg(n);
    item.path = QStringLiteral("https://example.org/%1").arg(n);
    item.category = QStringLiteral("Sans catégorie");
    item.createdAt = Timestamp::fromReferenceSeconds(1000 + n);
    return item;
}

const QStringList kCategories { QStringLiteral("Sans catégorie"), QStringLiteral("Travail"), QStringLiteral("Lectures"),
    QStringLiteral("Voyages") };

// One random change of a fiche's fields (never its id).
void edit(LinkItem &item, QRandomGenerator &random)
{
    switch (random.bounded(5)) {
    case 0:
        item.title += QStringLiteral(" ✎%1").arg(random.bounded(1000));
        break;
    case 1:
        item.notes = QStringLiteral("note %1").arg(random.bounded(1000));
        break;
    case 2:
        item.isFavorite = !item.isFavorite;
        break;
    case 3:
        item.category = kCategories[random.bounded(int(kCategories.size()))];
        break;
    default:
        item.attachments.append(Attachment { QUuid::createUuid(), QStringLiteral("doc%1.pdf").arg(random.bounded(99)),
            QStringLiteral("/home/a/Vorn_Attachments/doc.pdf") });
        break;
    }
}

// A side's history from the base: deletions, edits and additions.
SavedData evolve(const SavedData &base, QRandomGenerator &random, int &counter)
{
    SavedData side = base;
    QList<LinkItem> kept;
    for (LinkItem item : std::as_const(side.items)) {
        const int roll = random.bounded(10);
        if (roll == 0)
            continue; // deleted
        if (roll < 4)
            edit(item, random);
        kept.append(item);
    }
    const int added = random.bounded(4);
    for (int i = 0; i < added; ++i)
        kept.append(fiche(++counter));
    side.items = kept;
    if (random.bounded(3) == 0)
        side.categories.removeAll(kCategories[1 + random.bounded(3)]);
    if (random.bounded(3) == 0)
        side.categories.append(QStringLiteral("Nouvelle %1").arg(random.bounded(5)));
    if (random.bounded(2) == 0)
        side.lastBackupDate = Timestamp::fromReferenceSeconds(5000 + random.bounded(1000));
    return side;
}

// A side's history from the base over several rounds, each stamped in the name of `machine` as
// its store does at every commit: a long partition is many rounds on one side.
SavedData evolveFor(const SavedData &base, const QString &machine, int rounds, QRandomGenerator &random, int &counter)
{
    SavedData side = base;
    for (int round = 0; round < rounds; ++round) {
        const SavedData before = side;
        side = TestSupport::changedOn(machine, before, evolve(before, random, counter));
    }
    return side;
}

// The merge as the rules state it, from the base both sides started from (which the merge
// itself never sees): what each id becomes, and the versions that become conflict copies.
struct Reference {
    std::map<QUuid, LinkItem> kept;
    QList<LinkItem> conflictVersions;
};

Reference referenceMerge(const SavedData &base, const SavedData &ours, const SavedData &theirs)
{
    QHash<QUuid, LinkItem> b, o, t;
    QSet<QUuid> ids;
    for (const LinkItem &i : base.items)
        b.insert(i.id, i);
    for (const LinkItem &i : ours.items)
        o.insert(i.id, i), ids.insert(i.id);
    for (const LinkItem &i : theirs.items)
        t.insert(i.id, i), ids.insert(i.id);
    // A side changed a fiche when it stamped it since the base.
    const auto changed = [&](const LinkItem &side) { return !b.contains(side.id) || b[side.id].stamp != side.stamp; };
    Reference ref;
    for (const QUuid &id : ids) {
        const bool inOurs = o.contains(id), inTheirs = t.contains(id);
        std::optional<LinkItem> result;
        if (inOurs && inTheirs) {
            const bool oursChanged = changed(o[id]), theirsChanged = changed(t[id]);
            if (oursChanged && theirsChanged && !CollectionMerge::sameItem(o[id], t[id])) {
                ref.conflictVersions.append(o[id]);
                ref.conflictVersions.append(t[id]);
                continue;
            }
            result = theirsChanged ? t[id] : o[id];
        } else {
            // Deleted on one side: kept only when the other changed it.
            const LinkItem &held = inOurs ? o[id] : t[id];
            if (!b.contains(id) || changed(held))
                result = held;
        }
        if (result)
            ref.kept.emplace(id, *result);
    }
    return ref;
}

// Stamped in the name of `machine` from `before`.
SavedData changedOn(const QString &machine, const SavedData &before, SavedData after)
{
    return TestSupport::changedOn(machine, before, std::move(after));
}

} // namespace

class TestCollectionMerge : public QObject
{
    Q_OBJECT

private slots:
    void generatedHistories_matchTheReferenceMerge();
    void sameSideChanges_areTakenWithoutCopies();
    void conflict_isTheSameOnBothMachinesAndMadeOnce();
    void threeVersions_endTheSameInEveryOrder_data();
    void threeVersions_endTheSameInEveryOrder();
    void deletion_goesOnlyWhenItSawTheVersion();
    void unstamped_neverUndoesWhatThisMachineDid();
    void categories_mergeAsSetsInOursThenTheirsOrder();
    void attachmentPaths_areNoChange();
    void trashedFiche_staysInTheTrashOnlyWhileBothSidesHoldIt_data();
    void trashedFiche_staysInTheTrashOnlyWhileBothSidesHoldIt();
};

void TestCollectionMerge::generatedHistories_matchTheReferenceMerge()
{
    QRandomGenerator random(20261219);
    int conflictsSeen = 0;
    int deletionsSeen = 0;
    for (int run = 0; run < 300; ++run) {
        int counter = 0;
        SavedData base;
        base.categories = kCategories;
        const int size = random.bounded(12);
        for (int i = 0; i < size; ++i)
            base.items.append(fiche(++counter));
        base = changedOn(QStringLiteral("m0"), SavedData {}, base);
        // Partitions of one round to many on either side; the base is never handed to the merge.
        const int roundsA = 1 + (random.bounded(3) == 0 ? random.bounded(40) : random.bounded(2));
        const int roundsB = 1 + random.bounded(2);
        const SavedData ours = evolveFor(base, QStringLiteral("ma"), roundsA, random, counter);
        const SavedData theirs = evolveFor(base, QStringLiteral("mb"), roundsB, random, counter);

        const CollectionMerge::Result merged = CollectionMerge::merge(ours, theirs, base.categories);
        const CollectionMerge::Result there = CollectionMerge::merge(theirs, ours, base.categories);
        const Reference ref = referenceMerge(base, ours, theirs);
        const QString where = QStringLiteral("run %1").arg(run);

        // Both machines reach the same state.
        QVERIFY2(CollectionMerge::sameState(merged.data, there.data), qPrintable(where));
        // Every id the reference keeps, with the same content, and nothing else but conflicts.
        std::map<QUuid, LinkItem> kept;
        QList<LinkItem> others;
        for (const LinkItem &item : merged.data.items) {
            if (ref.kept.count(item.id))
                QVERIFY2(kept.emplace(item.id, item).second, qPrintable(where + QStringLiteral(": twice")));
            else
                others.append(item);
        }
        QCOMPARE(kept.size(), ref.kept.size());
        for (const auto &[id, item] : kept)
            QVERIFY2(CollectionMerge::sameItem(item, ref.kept.at(id)), qPrintable(where));
        // A conflict keeps both versions: one under the id, the other as a titled copy.
        QCOMPARE(others.size(), ref.conflictVersions.size());
        QCOMPARE(merged.conflicts, int(ref.conflictVersions.size() / 2));
        for (const LinkItem &version : ref.conflictVersions) {
            const bool found = std::any_of(others.cbegin(), others.cend(), [&](const LinkItem &item) {
                LinkItem same = item;
                same.id = version.id;
                return CollectionMerge::sameItem(same, version)
                    || (same.title == CollectionMerge::conflictTitle(version.title)
                        && (same.title = version.title, CollectionMerge::sameItem(same, version)));
            });
            QVERIFY2(found, qPrintable(where));
        }
        conflictsSeen += merged.conflicts;
        deletionsSeen += int(merged.data.deleted.size());
        QCOMPARE(merged.data.lastBackupDate, std::max(ours.lastBackupDate, theirs.lastBackupDate));
        // Merging the result again with either side changes nothing: no second copy, and the
        // result's stamps cover both sides'.
        for (const SavedData *side : { &ours, &theirs }) {
            const CollectionMerge::Result again = CollectionMerge::merge(merged.data, *side, base.categories);
            QVERIFY2(CollectionMerge::sameState(again.data, merged.data), qPrintable(where));
            QCOMPARE(again.conflicts, 0);
        }
    }
    // The histories do make conflicts and deletions.
    QVERIFY(conflictsSeen > 20);
    QVERIFY(deletionsSeen > 100);
}

void TestCollectionMerge::sameSideChanges_areTakenWithoutCopies()
{
    SavedData base;
    base.categories = kCategories;
    for (int i = 0; i < 3; ++i)
        base.items.append(fiche(i));
    base = changedOn(QStringLiteral("a"), SavedData {}, base);
    SavedData theirs = base;
    theirs.items[0].title = QStringLiteral("Modifiée ailleurs");
    theirs.items.removeAt(1);
    theirs.items.append(fiche(10));
    theirs = changedOn(QStringLiteral("b"), base, theirs);

    for (const bool swapped : { false, true }) {
        const CollectionMerge::Result merged = swapped ? CollectionMerge::merge(theirs, base, base.categories)
                                                       : CollectionMerge::merge(base, theirs, base.categories);
        QVERIFY(CollectionMerge::sameState(merged.data, theirs));
        QCOMPARE(CollectionMerge::changedItems(base, merged.data), 3);
        QCOMPARE(merged.conflicts, 0);
    }
}

void TestCollectionMerge::conflict_isTheSameOnBothMachinesAndMadeOnce()
{
    SavedData base;
    base.items.append(fiche(1));
    base = changedOn(QStringLiteral("a"), SavedData {}, base);
    SavedData ours = base, theirs = base;
    ours.items[0].notes = QStringLiteral("ici");
    theirs.items[0].notes = QStringLiteral("là-bas");
    ours = changedOn(QStringLiteral("a"), base, ours);
    theirs = changedOn(QStringLiteral("b"), base, theirs);

    const CollectionMerge::Result merged = CollectionMerge::merge(ours, theirs, {});
    const CollectionMerge::Result there = CollectionMerge::merge(theirs, ours, {});
    QCOMPARE(merged.conflicts, 1);
    QCOMPARE(merged.data.items.size(), 2);
    QVERIFY(CollectionMerge::sameState(merged.data, there.data));
    // One version under the fiche's id, the other titled beside it, under an id of its own.
    const LinkItem *main = nullptr;
    const LinkItem *copy = nullptr;
    for (const LinkItem &item : merged.data.items)
        (item.id == base.items[0].id ? main : copy) = &item;
    QVERIFY(main && copy);
    QCOMPARE(copy->title, QStringLiteral("Fiche 1 (conflit)"));
    QCOMPARE(QSet<QString>({ *main->notes, *copy->notes }),
        QSet<QString>({ QStringLiteral("ici"), QStringLiteral("là-bas") }));
    // The result covers both versions: either side merged with it takes it whole, without a copy.
    const CollectionMerge::Result twice = CollectionMerge::merge(ours, merged.data, {});
    QCOMPARE(twice.conflicts, 0);
    QVERIFY(CollectionMerge::sameState(twice.data, merged.data));
}

namespace
{

// One fiche's version, told apart by its notes, with the stamp given.
SavedData versionOf(const LinkItem &fiche, const QString &notes, const VersionStamp &stamp)
{
    SavedData state;
    LinkItem version = fiche;
    version.notes = notes;
    version.stamp = stamp;
    state.items.append(version);
    state.stamped = true;
    return state;
}

// The versions a state holds, by notes: the one under the fiche's id, and its conflict copies.
QString mainNotes(const SavedData &state, const QUuid &id)
{
    for (const LinkItem &item : state.items) {
        if (item.id == id)
            return item.notes.value_or(QString());
    }
    return {};
}

QStringList copyNotes(const SavedData &state, const QUuid &id)
{
    QStringList notes;
    for (const LinkItem &item : state.items) {
        if (item.id != id)
            notes.append(item.notes.value_or(QString()));
    }
    notes.sort();
    return notes;
}

} // namespace

void TestCollectionMerge::threeVersions_endTheSameInEveryOrder_data()
{
    // Three versions of one fiche, as three machines hold them (a third state may be a merge
    // made and edited since). Whatever order they meet in, the collection ends the same: the
    // newest version under the fiche's id, and a copy of each other version nothing grew from.
    QTest::addColumn<QList<SavedData>>("states");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QStringList>("copies");
    const LinkItem f = fiche(1);
    const auto v = [&f](const char *notes, const VersionStamp &stamp) {
        return versionOf(f, QString::fromLatin1(notes), stamp);
    };
    QTest::newRow("three machines at once")
        << QList<SavedData> { v("X", { { "x", 4 } }), v("Y", { { "y", 5 } }), v("Z", { { "z", 6 } }) }
        << QStringLiteral("Z") << QStringList { QStringLiteral("X"), QStringLiteral("Y") };
    QTest::newRow("one after another") << QList<SavedData> { v("X", { { "a", 1 } }), v("Y", { { "a", 1 }, { "b", 2 } }),
        v("Z", { { "a", 1 }, { "b", 2 }, { "c", 3 } }) }
                                       << QStringLiteral("Z") << QStringList {};
    QTest::newRow("two from one base") << QList<SavedData> { v("A", { { "a", 1 } }), v("B", { { "a", 1 }, { "b", 2 } }),
        v("C", { { "a", 1 }, { "c", 3 } }) }
                                       << QStringLiteral("C") << QStringList { QStringLiteral("B") };
    // Z grew from Y; X was made beside both, counted before Y, between Y and Z, or after Z.
    for (const int x : { 2, 5, 9 }) {
        const bool xNewest = x > 8;
        QTest::addRow("grown from one, beside a third counted %d", x)
            << QList<SavedData> { v("X", { { "x", x } }), v("Y", { { "y", 3 } }), v("Z", { { "y", 3 }, { "z", 8 } }) }
            << QString::fromLatin1(xNewest ? "X" : "Z") << QStringList { QString::fromLatin1(xNewest ? "Z" : "X") };
    }
    // A conflict merged on one machine, whose kept version was edited there since.
    const SavedData w = v("W", { { "w", 4 } });
    const SavedData l = v("L", { { "l", 5 } });
    SavedData edited = CollectionMerge::merge(w, l, {}).data;
    for (LinkItem &item : edited.items) {
        if (item.id == f.id) {
            item.notes = QStringLiteral("L2");
            item.stamp = { { QStringLiteral("l"), 5 }, { QStringLiteral("w"), 6 } };
        }
    }
    QTest::newRow("a merged conflict edited since")
        << QList<SavedData> { w, l, edited } << QStringLiteral("L2") << QStringList { QStringLiteral("W") };
}

void TestCollectionMerge::threeVersions_endTheSameInEveryOrder()
{
    QFETCH(QList<SavedData>, states);
    QFETCH(QString, main);
    QFETCH(QStringList, copies);
    const QUuid id = states[0].items[0].id;
    QList<int> order { 0, 1, 2 };
    std::optional<SavedData> first;
    do {
        const SavedData &a = states[order[0]], &b = states[order[1]], &c = states[order[2]];
        const QString where = QStringLiteral("order %1%2%3").arg(order[0]).arg(order[1]).arg(order[2]);
        // The first two meet, then the third; or the last two, then the first.
        for (const SavedData &end : { CollectionMerge::merge(CollectionMerge::merge(a, b, {}).data, c, {}).data,
                 CollectionMerge::merge(a, CollectionMerge::merge(b, c, {}).data, {}).data }) {
            QVERIFY2(mainNotes(end, id) == main, qPrintable(where + QStringLiteral(": ") + mainNotes(end, id)));
            QVERIFY2(copyNotes(end, id) == copies,
                qPrintable(where + QStringLiteral(": copies ") + copyNotes(end, id).join(QLatin1Char(','))));
            if (!first)
                first = end;
            QVERIFY2(CollectionMerge::sameState(end, *first), qPrintable(where));
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

void TestCollectionMerge::deletion_goesOnlyWhenItSawTheVersion()
{
    SavedData base;
    base.items = { fiche(1), fiche(2) };
    base = changedOn(QStringLiteral("a"), SavedData {}, base);
    // A deletes both; B edits the second meanwhile.
    SavedData ours = changedOn(QStringLiteral("a"), base, SavedData { {}, {}, {} });
    SavedData theirs = base;
    theirs.items[1].title = QStringLiteral("éditée");
    theirs = changedOn(QStringLiteral("b"), base, theirs);
    QCOMPARE(ours.deleted.size(), 2);

    for (const bool swapped : { false, true }) {
        const CollectionMerge::Result merged
            = swapped ? CollectionMerge::merge(theirs, ours, {}) : CollectionMerge::merge(ours, theirs, {});
        QCOMPARE(merged.data.items.size(), 1);
        QCOMPARE(merged.data.items[0].title, QStringLiteral("éditée"));
        QCOMPARE(merged.data.deleted.size(), 1);
        QCOMPARE(merged.data.deleted[0].id, base.items[0].id);
        // The kept fiche's stamp covers the deletion: a machine holding the tombstone takes it.
        const CollectionMerge::Result later = CollectionMerge::merge(ours, merged.data, {});
        QVERIFY(CollectionMerge::sameState(later.data, merged.data));
    }
    // Added back after its deletion (a restore): the new version covers the tombstone.
    SavedData restored = changedOn(QStringLiteral("a"), ours, base);
    QVERIFY(restored.deleted.isEmpty());
    const CollectionMerge::Result back = CollectionMerge::merge(ours, restored, {});
    QCOMPARE(back.data.items.size(), 2);
}

void TestCollectionMerge::unstamped_neverUndoesWhatThisMachineDid()
{
    SavedData base;
    base.items = { fiche(1), fiche(2), fiche(3) };
    base = changedOn(QStringLiteral("b"), SavedData {}, base);
    // Here (machine a): one fiche added, one retitled, both saved since.
    SavedData ours = base;
    ours.items[0].title = QStringLiteral("renommée ici");
    ours.items.append(fiche(4));
    ours = changedOn(QStringLiteral("a"), base, ours);
    // An older Vorn rewrote the file from the earlier state: no stamps, the third fiche edited,
    // the second deleted, one added.
    SavedData older = base;
    older.stamped = false;
    for (LinkItem &item : older.items)
        item.stamp.clear();
    older.items[2].notes = QStringLiteral("de l’ancien Vorn");
    older.items.removeAt(1);
    older.items.append(fiche(5));

    qint64 clock = Stamps::highestCount(ours.items, ours.deleted);
    const CollectionMerge::Result merged = CollectionMerge::mergeUnstamped(
        { ours, QStringLiteral("a"), 0, &clock, Timestamp::fromReferenceSeconds(9000) }, ours, older);
    const QList<LinkItem> &items = merged.data.items;
    QVERIFY(TestSupport::titled(items, QStringLiteral("renommée ici")));
    QVERIFY(TestSupport::titled(items, QStringLiteral("Fiche 4")));
    QVERIFY(TestSupport::titled(items, QStringLiteral("Fiche 5")));
    QCOMPARE(TestSupport::titled(items, QStringLiteral("Fiche 3"))->notes, QStringLiteral("de l’ancien Vorn"));
    QVERIFY(!TestSupport::titled(items, QStringLiteral("Fiche 2")));
    QCOMPARE(merged.data.deleted.size(), 1);
    // The old title comes as a copy, never in place of the rename.
    QVERIFY(TestSupport::titled(items, CollectionMerge::conflictTitle(QStringLiteral("Fiche 1"))));
    // What it took is stamped here: a stamped machine that merges the result takes it as a change.
    const CollectionMerge::Result onward = CollectionMerge::merge(base, merged.data, {});
    QCOMPARE(
        TestSupport::titled(onward.data.items, QStringLiteral("Fiche 3"))->notes, QStringLiteral("de l’ancien Vorn"));
    QVERIFY(!TestSupport::titled(onward.data.items, QStringLiteral("Fiche 2")));
}

void TestCollectionMerge::categories_mergeAsSetsInOursThenTheirsOrder()
{
    const QStringList base { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") };
    SavedData ours, theirs;
    ours.categories = { QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Ici") };
    theirs.categories = { QStringLiteral("Là"), QStringLiteral("A") }; // B and C deleted there
    LinkItem inC = fiche(1);
    inC.category = QStringLiteral("C"); // but a fiche here uses C
    ours.items.append(inC);
    const CollectionMerge::Result merged = CollectionMerge::merge(ours, theirs, base);
    QCOMPARE(merged.data.categories,
        QStringList({ QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("Ici"), QStringLiteral("Là") }));
}

void TestCollectionMerge::attachmentPaths_areNoChange()
{
    SavedData base;
    LinkItem item = fiche(1);
    item.attachments.append(Attachment {
        QUuid::createUuid(), QStringLiteral("doc.pdf"), QStringLiteral("/home/alice/Vorn_Attachments/doc.pdf") });
    base.items.append(item);
    base = changedOn(QStringLiteral("a"), SavedData {}, base);
    SavedData ours = base, theirs = base;
    ours.items[0].attachments[0].filePath = QStringLiteral("/home/bob/Sync/Vorn_Attachments/doc.pdf");
    ours = changedOn(QStringLiteral("a"), base, ours);
    theirs.items[0].title = QStringLiteral("Renommée");
    theirs = changedOn(QStringLiteral("b"), base, theirs);
    // A new path is no change: nothing stamped.
    QCOMPARE(ours.items[0].stamp, base.items[0].stamp);
    const CollectionMerge::Result merged = CollectionMerge::merge(ours, theirs, {});
    QCOMPARE(merged.conflicts, 0);
    QCOMPARE(merged.data.items.size(), 1);
    QCOMPARE(merged.data.items[0].title, QStringLiteral("Renommée"));
}

void TestCollectionMerge::trashedFiche_staysInTheTrashOnlyWhileBothSidesHoldIt_data()
{
    // What each side holds of the fiche deleted on A: "trash" (its tombstone with the fiche),
    // "bare" (deleted for good there), "fiche" (the version A deleted, not yet told of it),
    // "edited" (a version made beside the deletion).
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("merged"); // "trash", "bare" or "fiche"
    QTest::newRow("both in the trash") << "trash"
                                       << "trash"
                                       << "trash";
    QTest::newRow("deleted for good there") << "trash"
                                            << "bare"
                                            << "bare";
    QTest::newRow("deleted for good here") << "bare"
                                           << "trash"
                                           << "bare";
    QTest::newRow("received deletion") << "fiche"
                                       << "trash"
                                       << "trash";
    QTest::newRow("received deletion for good") << "fiche"
                                                << "bare"
                                                << "bare";
    QTest::newRow("edited beside the deletion") << "edited"
                                                << "trash"
                                                << "fiche";
    QTest::newRow("restored on the other side") << "trash"
                                                << "restored"
                                                << "fiche";
}

void TestCollectionMerge::trashedFiche_staysInTheTrashOnlyWhileBothSidesHoldIt()
{
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(QString, merged);
    LinkItem item = fiche(1);
    item.attachments.append(
        Attachment { QUuid::createUuid(), QStringLiteral("doc.pdf"), QStringLiteral("/a/Vorn_Attachments/doc.pdf") });
    const SavedData base = changedOn(QStringLiteral("a"), SavedData {}, SavedData { { item }, {}, {} });
    const SavedData trashed = changedOn(QStringLiteral("a"), base, SavedData { {}, {}, {} });
    QCOMPARE(trashed.deleted.size(), 1);
    QCOMPARE(trashed.deleted[0].item, base.items[0]);
    const auto side = [&](const QString &kind, const QString &machine) {
        if (kind == u"fiche")
            return base;
        if (kind == u"edited") {
            SavedData edited = base;
            edited.items[0].title = QStringLiteral("éditée");
            return changedOn(QStringLiteral("b"), base, edited);
        }
        if (kind == u"restored")
            return changedOn(machine, trashed, base);
        SavedData state = trashed;
        if (kind == u"bare") {
            state.deleted[0].item.reset();
            // Another stamp beside: the join must keep both.
            state.deleted[0].stamp.insert(machine, 99);
        }
        return state;
    };
    const SavedData o = side(ours, QStringLiteral("a"));
    const SavedData t = side(theirs, QStringLiteral("b"));
    for (const bool swapped : { false, true }) {
        const SavedData result = (swapped ? CollectionMerge::merge(t, o, {}) : CollectionMerge::merge(o, t, {})).data;
        if (merged == u"fiche") {
            QCOMPARE(result.items.size(), 1);
            QVERIFY(result.deleted.isEmpty());
            continue;
        }
        QVERIFY(result.items.isEmpty());
        QCOMPARE(result.deleted.size(), 1);
        const Tombstone &tombstone = result.deleted[0];
        QCOMPARE(tombstone.item.has_value(), merged == u"trash");
        if (tombstone.item)
            QCOMPARE(*tombstone.item, base.items[0]);
        for (const SavedData *state : { &o, &t }) {
            for (const Tombstone &own : state->deleted)
                QVERIFY(Stamps::covers(tombstone.stamp, own.stamp));
        }
        // Merging again changes nothing: the machines agree.
        QVERIFY(CollectionMerge::sameState(CollectionMerge::merge(result, o, {}).data, result));
    }
}

QTEST_GUILESS_MAIN(TestCollectionMerge)
#include "tst_CollectionMerge.moc"
