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

// The merge as the rules state it, over whole fiches (attachment paths are not changed by the
// histories): what each id becomes, and the versions of theirs that become conflict copies.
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
    Reference ref;
    for (const QUuid &id : ids) {
        const std::optional<LinkItem> inBase = b.contains(id) ? std::optional(b[id]) : std::nullopt;
        const std::optional<LinkItem> inOurs = o.contains(id) ? std::optional(o[id]) : std::nullopt;
        const std::optional<LinkItem> inTheirs = t.contains(id) ? std::optional(t[id]) : std::nullopt;
        std::optional<LinkItem> result;
        if (inOurs == inTheirs)
            result = inOurs;
        else if (inOurs == inBase)
            result = inTheirs;
        else if (inTheirs == inBase)
            result = inOurs;
        else if (inOurs && inTheirs) {
            result = inOurs;
            ref.conflictVersions.append(*inTheirs);
        } else {
            result = inOurs ? inOurs : inTheirs;
        }
        if (result)
            ref.kept.emplace(id, *result);
    }
    return ref;
}

QSet<QUuid> idsOf(const QList<LinkItem> &items)
{
    QSet<QUuid> ids;
    for (const LinkItem &i : items)
        ids.insert(i.id);
    return ids;
}

} // namespace

class TestCollectionMerge : public QObject
{
    Q_OBJECT

private slots:
    void generatedHistories_matchTheReferenceMerge();
    void sameSideChanges_areTakenWithoutCopies();
    void conflict_keepsOursAndCopiesTheirsOnce();
    void categories_mergeAsSetsInOursThenTheirsOrder();
    void attachmentPaths_areNoChange();
    void emptyBase_isAUnion();
    void severalBases_countWhatAnyOfThemHeld();
};

void TestCollectionMerge::generatedHistories_matchTheReferenceMerge()
{
    QRandomGenerator random(20261219);
    int conflictsSeen = 0;
    for (int run = 0; run < 300; ++run) {
        int counter = 0;
        SavedData base;
        base.categories = kCategories;
        const int size = random.bounded(12);
        for (int i = 0; i < size; ++i)
            base.items.append(fiche(++counter));
        const SavedData ours = evolve(base, random, counter);
        // Theirs sometimes makes some of the same changes as ours.
        SavedData theirs = evolve(random.bounded(4) == 0 ? ours : base, random, counter);

        const CollectionMerge::Result merged = CollectionMerge::merge(base, ours, theirs);
        const Reference ref = referenceMerge(base, ours, theirs);
        const QString where = QStringLiteral("run %1").arg(run);

        // Every id the reference keeps, with the same version, and nothing else but copies.
        const QSet<QUuid> inputIds = idsOf(ours.items) + idsOf(theirs.items);
        std::map<QUuid, LinkItem> kept;
        QList<LinkItem> copies;
        for (const LinkItem &item : merged.data.items) {
            if (inputIds.contains(item.id))
                QVERIFY2(kept.emplace(item.id, item).second, qPrintable(where + QStringLiteral(": twice")));
            else
                copies.append(item);
        }
        QVERIFY2(kept == ref.kept, qPrintable(where));
        // The copies are theirs' versions, titled, under ids of their own.
        QCOMPARE(copies.size(), ref.conflictVersions.size());
        QCOMPARE(merged.conflicts, int(copies.size()));
        for (LinkItem version : ref.conflictVersions) {
            version.title = CollectionMerge::conflictTitle(version.title);
            const auto match = std::find_if(copies.cbegin(), copies.cend(), [&](const LinkItem &copy) {
                LinkItem same = copy;
                same.id = version.id;
                return same == version;
            });
            QVERIFY2(match != copies.cend(), qPrintable(where));
        }
        conflictsSeen += merged.conflicts;
        QCOMPARE(merged.data.lastBackupDate, std::max(ours.lastBackupDate, theirs.lastBackupDate));
        // Every category a fiche uses is listed.
        for (const LinkItem &item : merged.data.items) {
            if (base.categories.contains(item.category) || ours.categories.contains(item.category)
                || theirs.categories.contains(item.category))
                QVERIFY2(merged.data.categories.contains(item.category), qPrintable(where));
        }
        // Merging the result again with theirs changes nothing: no second copy.
        const CollectionMerge::Result again = CollectionMerge::merge(theirs, merged.data, theirs);
        QVERIFY(CollectionMerge::sameState(again.data, merged.data));
        QCOMPARE(again.changedItems, 0);
    }
    // The histories do make conflicts.
    QVERIFY(conflictsSeen > 20);
}

void TestCollectionMerge::sameSideChanges_areTakenWithoutCopies()
{
    SavedData base;
    base.categories = kCategories;
    for (int i = 0; i < 3; ++i)
        base.items.append(fiche(i));
    SavedData theirs = base;
    theirs.items[0].title = QStringLiteral("Modifiée ailleurs");
    theirs.items.removeAt(1);
    theirs.items.append(fiche(10));

    const CollectionMerge::Result merged = CollectionMerge::merge(base, base, theirs);
    QVERIFY(CollectionMerge::sameState(merged.data, theirs));
    QCOMPARE(merged.changedItems, 3);
    QCOMPARE(merged.conflicts, 0);

    // Deleted here, changed there: the change is kept.
    SavedData ours = base;
    ours.items.removeAt(0);
    const CollectionMerge::Result deleted = CollectionMerge::merge(base, ours, theirs);
    QVERIFY(idsOf(deleted.data.items).contains(base.items[0].id));
    QCOMPARE(deleted.conflicts, 0);
}

void TestCollectionMerge::conflict_keepsOursAndCopiesTheirsOnce()
{
    SavedData base;
    base.items.append(fiche(1));
    SavedData ours = base, theirs = base;
    ours.items[0].notes = QStringLiteral("ici");
    theirs.items[0].notes = QStringLiteral("là-bas");

    const CollectionMerge::Result merged = CollectionMerge::merge(base, ours, theirs);
    QCOMPARE(merged.conflicts, 1);
    QCOMPARE(merged.data.items.size(), 2);
    QCOMPARE(merged.data.items[0], ours.items[0]);
    QCOMPARE(merged.data.items[1].title, QStringLiteral("Fiche 1 (conflit)"));
    QCOMPARE(merged.data.items[1].notes, QStringLiteral("là-bas"));
    QVERIFY(merged.data.items[1].id != base.items[0].id);

    // The other machine makes the same copy from the same versions; merging both converges.
    const CollectionMerge::Result there = CollectionMerge::merge(base, theirs, ours);
    const CollectionMerge::Result meeting = CollectionMerge::merge(SavedData {}, merged.data, there.data);
    const CollectionMerge::Result meetingThere = CollectionMerge::merge(SavedData {}, there.data, merged.data);
    QCOMPARE(idsOf(meeting.data.items), idsOf(meetingThere.data.items));
    // And a conflict copy merged a second time adds nothing.
    const CollectionMerge::Result twice = CollectionMerge::merge(SavedData {}, merged.data, theirs);
    QCOMPARE(twice.conflicts, 0);
    QVERIFY(CollectionMerge::sameState(twice.data, merged.data));
}

void TestCollectionMerge::categories_mergeAsSetsInOursThenTheirsOrder()
{
    SavedData base;
    base.categories = { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") };
    SavedData ours = base, theirs = base;
    ours.categories = { QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Ici") };
    theirs.categories = { QStringLiteral("Là"), QStringLiteral("A"), QStringLiteral("C") }; // B deleted there
    LinkItem inC = fiche(1);
    inC.category = QStringLiteral("C");
    ours.items.append(inC);
    theirs.categories.removeAll(QStringLiteral("C")); // deleted there, but a fiche here uses it
    const CollectionMerge::Result merged = CollectionMerge::merge(base, ours, theirs);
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
    SavedData ours = base, theirs = base;
    ours.items[0].attachments[0].filePath = QStringLiteral("/home/bob/Sync/Vorn_Attachments/doc.pdf");
    theirs.items[0].title = QStringLiteral("Renommée");
    const CollectionMerge::Result merged = CollectionMerge::merge(base, ours, theirs);
    QCOMPARE(merged.conflicts, 0);
    QCOMPARE(merged.data.items.size(), 1);
    QCOMPARE(merged.data.items[0].title, QStringLiteral("Renommée"));
}

void TestCollectionMerge::emptyBase_isAUnion()
{
    SavedData ours, theirs;
    ours.items = { fiche(1), fiche(2) };
    theirs.items = { ours.items[1], fiche(3) };
    theirs.lastBackupDate = Timestamp::fromReferenceSeconds(9);
    const CollectionMerge::Result merged = CollectionMerge::merge(SavedData {}, ours, theirs);
    QCOMPARE(merged.data.items.size(), 3);
    QCOMPARE(merged.changedItems, 1);
    QCOMPARE(merged.data.lastBackupDate, theirs.lastBackupDate);
}

void TestCollectionMerge::severalBases_countWhatAnyOfThemHeld()
{
    // Two common states of two branches that took each other in: fiche 2 was added on the
    // first branch only, fiche 3 retitled on the second.
    const LinkItem one = fiche(1), two = fiche(2), three = fiche(3);
    LinkItem threeRevised = three;
    threeRevised.title = QStringLiteral("3 revue");
    SavedData first, second;
    first.items = { one, two, three };
    second.items = { one, threeRevised };
    // Ours deleted fiche 2 and keeps 3 as the second branch left it; theirs still holds 2 as
    // added, and 3 as the first branch had it.
    SavedData ours, theirs;
    ours.items = { one, threeRevised };
    theirs.items = { one, two, three };
    const CollectionMerge::Result merged = CollectionMerge::merge(QList<SavedData> { first, second }, ours, theirs);
    // Fiche 2 stays deleted: the first state held it. Fiche 3 is as a common state had it on
    // both sides: ours, with a conflict copy of theirs, so nothing is lost.
    QCOMPARE(merged.data.items.size(), 3);
    QCOMPARE(merged.data.items[0].id, one.id);
    QCOMPARE(merged.data.items[1].title, QStringLiteral("3 revue"));
    QCOMPARE(merged.data.items[2].title, CollectionMerge::conflictTitle(three.title));
    // From the second state alone, fiche 2 would look new on their side and come back.
    const CollectionMerge::Result alone = CollectionMerge::merge(second, ours, theirs);
    QVERIFY(std::any_of(
        alone.data.items.cbegin(), alone.data.items.cend(), [&](const LinkItem &item) { return item.id == two.id; }));
}

QTEST_GUILESS_MAIN(TestCollectionMerge)
#include "tst_CollectionMerge.moc"
