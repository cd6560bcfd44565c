/*
 * Runs the fiche and category operations of a real LinkStore in an isolated home, and checks the
 * lists it then holds and whether the data file was written again. QTest calls init and cleanup
 * around each test function and each data row, so no test sees another's categories or fiches. The
 * saves helper detects a write by deleting the data file, running one operation and looking for
 * the file again. A few checks go straight to Collection instead, for trimming, code-point order
 * and removal by a reference into its own list.
 */
#include "TestSupport.h"

#include "platform/Paths.h"
#include "records/Collection.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace
{

// Builds a fiche with a fresh id and a fixed creation date; the favourite mark, notes and
// attachments keep the defaults of LinkItem. The path is only text: no file is created there.
LinkItem fiche(const QString &title, const QString &category)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("/tmp/") + title;
    item.category = category;
    item.kind = LinkKind::file;
    item.createdAt = Timestamp::fromReferenceSeconds(1000);
    return item;
}

// Keeps the order of the fiches and any repeated name, so comparing the result also checks which
// fiche has which category.
QStringList categoriesOf(const QList<LinkItem> &items)
{
    QStringList out;
    for (const LinkItem &i : items)
        out.append(i.category);
    return out;
}

} // namespace

// Fiche and category operations: their rules, and when they save.
class TestStoreOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void trimming_data();
    void trimming();
    void addCategory_rules();
    void addSubCategory_codePointOrderUntilNextOperation();
    void renameCategory_rules();
    void deleteCategory_rules();
    void toggleFavorite_twiceRestoresAndSavesTwice();
    void updateItem_keepsIdentityFavouriteDateAttachments();
    void unknownIds_doNothing();
    void addItem_appendsWithoutAddingCategory();
    void removeItem_givenTheCollectionsOwnFiche_removesThatOneAlone();

private:
    // Whether the operation rewrote the data file.
    template <typename F> bool saves(F operation);
    // Declared before the store, so that it is also destroyed after it if the members go without
    // cleanup.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
};

// The home has to exist before the folder path is asked for, since saves expects the store to
// write to this home's data file.
void TestStoreOperations::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    // Loading from a new home leaves one category, "Sans catégorie", which is why the expected
    // lists below contain it.
    m_store->load();
}

void TestStoreOperations::cleanup()
{
    // The store goes first, while the folder it works in is still there.
    m_store.reset();
    m_home.reset();
}

// After a false answer the data file stays missing until a later operation saves it again.
template <typename F> bool TestStoreOperations::saves(F operation)
{
    // Finishes any save still pending from earlier steps; otherwise it could recreate the file and
    // be counted for this operation.
    m_store->flush();
    // With the file gone, its mere presence proves a save, even one that writes the same content
    // as before.
    QFile::remove(m_home->dataFile());
    operation();
    // The save runs on a worker; waiting for it shows whether there was one.
    m_store->flush();
    return QFileInfo::exists(m_home->dataFile());
}

void TestStoreOperations::trimming_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces") << "  Travail  "
                            << "Travail";
    QTest::newRow("tabs") << "\tTravail\t"
                          << "Travail";
    // Neither character is ASCII: trimming covers Unicode spaces, not just the space and the tab.
    QTest::newRow("no-break and thin spaces") << QStringLiteral("\u00a0Travail\u2009") << "Travail";
    // This is where the rule departs from QString::trimmed, which would strip the line breaks too.
    QTest::newRow("line breaks stay") << "\nTravail\n"
                                      << "\nTravail\n";
    // Only the ends are trimmed; the double space inside is kept, which QString::simplified would
    // reduce to one.
    QTest::newRow("inner spaces stay") << " Mes  liens "
                                       << "Mes  liens";
    // Nothing is left of such a name, and the operations below ignore an empty result without
    // saving.
    QTest::newRow("only spaces") << " \t\u00a0 "
                                 << "";
}

void TestStoreOperations::trimming()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(Collection::trimmedName(input), expected);
}

void TestStoreOperations::addCategory_rules()
{
    QVERIFY(!saves([&] { m_store->addCategory(QStringLiteral("   ")); }));
    // Stored as "zèbre", without its spaces, which makes the next call an exact duplicate and so
    // no save.
    QVERIFY(saves([&] { m_store->addCategory(QStringLiteral("  zèbre ")); }));
    QVERIFY(!saves([&] { m_store->addCategory(QStringLiteral("zèbre")); }));
    QVERIFY(saves([&] { m_store->addCategory(QStringLiteral("Zèbre")); })); // case matters
    m_store->addCategory(QStringLiteral("été"));
    m_store->addCategory(QStringLiteral("Abc"));
    // This is a dictionary order, not one by code point: "été" stands between "Abc" and "Sans
    // catégorie", and small "zèbre" comes before "Zèbre". By code point both would be the other
    // way round.
    QCOMPARE(m_store->categories(), (QStringList { "Abc", "été", "Sans catégorie", "zèbre", "Zèbre" }));
}

// The two ways of adding sort the whole list differently, so its order depends on which operation
// ran last.
void TestStoreOperations::addSubCategory_codePointOrderUntilNextOperation()
{
    m_store->addCategory(QStringLiteral("été"));
    m_store->addCategory(QStringLiteral("Zoo"));
    // The name is trimmed and joined to its parent as "Zoo / abc". A sub-category is one flat
    // string in the same list, not a nested object.
    QVERIFY(saves([&] { m_store->addSubCategory(QStringLiteral("Zoo"), QStringLiteral(" abc ")); }));
    QVERIFY(!saves([&] { m_store->addSubCategory(QStringLiteral("Zoo"), QStringLiteral("abc")); }));
    QVERIFY(!saves([&] { m_store->addSubCategory(QStringLiteral("Zoo"), QStringLiteral("  ")); }));
    // Capitals before small letters, accented letters last.
    QCOMPARE(m_store->categories(), (QStringList { "Sans catégorie", "Zoo", "Zoo / abc", "été" }));
    // The parent is taken as given, and levels nest.
    m_store->addSubCategory(QStringLiteral("Zoo / abc"), QStringLiteral("d"));
    QVERIFY(m_store->categories().contains(QStringLiteral("Zoo / abc / d")));
    // Adding a plain category sorts everything again in dictionary order, so "été" leaves the last
    // place for the one after "Autre".
    m_store->addCategory(QStringLiteral("Autre"));
    QCOMPARE(
        m_store->categories(), (QStringList { "Autre", "été", "Sans catégorie", "Zoo", "Zoo / abc", "Zoo / abc / d" }));
    // Code-point order on decomposed text compares the composed form.
    QStringList names { QStringLiteral("e\u0301t\u00e9"), QStringLiteral("f"), QStringLiteral("\U0001F600"),
        QStringLiteral("\uFF21") };
    // Two traps are set here. Compared raw, the decomposed "été" begins with e (U+0065) and would
    // precede f (U+0066); composed, it begins with U+00E9 and follows it. Compared by UTF-16 unit,
    // the emoji begins with the surrogate D83D and would precede U+FF21; by code point, 1F600 is
    // the greater.
    Collection::sortCodePoint(names);
    // The first "é" is still expected in two characters: composing serves the comparison alone and
    // leaves the names as they were.
    QCOMPARE(names,
        (QStringList { QStringLiteral("f"), QStringLiteral("e\u0301t\u00e9"), QStringLiteral("\uFF21"),
            QStringLiteral("\U0001F600") }));
}

// Renaming matches the whole name, in the list and in the fiches separately. Sub-categories are
// other strings, so they do not follow their parent.
void TestStoreOperations::renameCategory_rules()
{
    m_store->addCategory(QStringLiteral("Travail"));
    m_store->addCategory(QStringLiteral("Perso"));
    m_store->addSubCategory(QStringLiteral("Travail"), QStringLiteral("Clients"));
    m_store->addItem(fiche(QStringLiteral("a"), QStringLiteral("Travail")));
    m_store->addItem(fiche(QStringLiteral("b"), QStringLiteral("Travail / Clients")));
    // Adding a fiche does not add its category, so "Hors liste" exists on this fiche alone, ready
    // for the last case.
    m_store->addItem(fiche(QStringLiteral("c"), QStringLiteral("Hors liste")));

    QVERIFY(!saves([&] { m_store->renameCategory(QStringLiteral("Travail"), QStringLiteral("  ")); }));
    QVERIFY(saves([&] { m_store->renameCategory(QStringLiteral("Travail"), QStringLiteral(" Boulot ")); }));
    // "Travail / Clients" keeps the old parent name, although "Travail" itself is gone from the
    // list.
    QCOMPARE(m_store->categories(), (QStringList { "Boulot", "Perso", "Sans catégorie", "Travail / Clients" }));
    QCOMPARE(categoriesOf(m_store->items()), (QStringList { "Boulot", "Travail / Clients", "Hors liste" }));

    // Renaming to an existing name gives two entries; fiches follow.
    m_store->renameCategory(QStringLiteral("Perso"), QStringLiteral("Boulot"));
    // The list is therefore not a set: adding refuses a duplicate, but renaming can create one.
    QCOMPARE(m_store->categories().count(QStringLiteral("Boulot")), 2);
    // A name absent from the list still renames its fiches.
    m_store->renameCategory(QStringLiteral("Hors liste"), QStringLiteral("Retrouvée"));
    // Fiches stay in the order they were added, so index 2 is "c".
    QCOMPARE(m_store->items().at(2).category, QStringLiteral("Retrouvée"));
    QVERIFY(!m_store->categories().contains(QStringLiteral("Retrouvée")));
}

// Fiches of the deleted category move to "Sans catégorie". The match is exact again, so the
// sub-category and its fiche stay.
void TestStoreOperations::deleteCategory_rules()
{
    m_store->addCategory(QStringLiteral("Travail"));
    m_store->addSubCategory(QStringLiteral("Travail"), QStringLiteral("Clients"));
    m_store->addItem(fiche(QStringLiteral("a"), QStringLiteral("Travail")));
    m_store->addItem(fiche(QStringLiteral("b"), QStringLiteral("Travail / Clients")));
    m_store->addItem(fiche(QStringLiteral("c"), QStringLiteral("Sans catégorie")));

    QVERIFY(saves([&] { m_store->deleteCategory(QStringLiteral("Travail")); }));
    QCOMPARE(m_store->categories(), (QStringList { "Sans catégorie", "Travail / Clients" }));
    QCOMPARE(categoriesOf(m_store->items()), (QStringList { "Sans catégorie", "Travail / Clients", "Sans catégorie" }));

    // The fallback itself can go; its fiches keep the name the list no longer shows.
    m_store->deleteCategory(QStringLiteral("Sans catégorie"));
    QCOMPARE(m_store->categories(), QStringList { QStringLiteral("Travail / Clients") });
    QCOMPARE(m_store->items().first().category, QStringLiteral("Sans catégorie"));
    // Deleting a name that is nowhere still saves.
    QVERIFY(saves([&] { m_store->deleteCategory(QStringLiteral("Inconnue")); }));
}

void TestStoreOperations::toggleFavorite_twiceRestoresAndSavesTwice()
{
    // This copy serves for its id only; the favourite mark has to be read from the store, as the
    // copy does not change.
    const LinkItem item = fiche(QStringLiteral("a"), QStringLiteral("c"));
    m_store->addItem(item);
    QVERIFY(saves([&] { m_store->toggleFavorite(item.id); }));
    QVERIFY(m_store->items().first().isFavorite);
    QVERIFY(saves([&] { m_store->toggleFavorite(item.id); }));
    QVERIFY(!m_store->items().first().isFavorite);
}

void TestStoreOperations::updateItem_keepsIdentityFavouriteDateAttachments()
{
    LinkItem item = fiche(QStringLiteral("a"), QStringLiteral("c"));
    item.isFavorite = true;
    item.attachments = { { QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("/x/f") } };
    m_store->addItem(item);
    QVERIFY(saves([&] {
        m_store->updateItem(item.id, QStringLiteral("T"), QStringLiteral("https://t"), QStringLiteral("D"),
            QStringLiteral("<p>n</p>"), LinkKind::url);
    }));
    // Starting from the original makes any field not set below, such as the id, favourite mark,
    // date or attachments, one that must be unchanged.
    LinkItem expected = item;
    expected.title = QStringLiteral("T");
    expected.path = QStringLiteral("https://t");
    expected.category = QStringLiteral("D");
    expected.notes = QStringLiteral("<p>n</p>");
    expected.kind = LinkKind::url;
    // Only the stored side goes through withoutStamp, because the expected fiche was never in the
    // store.
    QCOMPARE(withoutStamp(m_store->items().first()), expected);
    QString error;
    // The file can be read at once, since saves ended with a flush and found it there.
    const auto onDisk = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QVERIFY2(onDisk, qPrintable(error));
    QCOMPARE(withoutStamp(onDisk->items.first()), expected);
}

void TestStoreOperations::unknownIds_doNothing()
{
    m_store->addItem(fiche(QStringLiteral("a"), QStringLiteral("c")));
    // A separate list value, so later changes in the store cannot reach it.
    const QList<LinkItem> before = m_store->items();
    const QUuid unknown = QUuid::createUuid();
    QVERIFY(!saves([&] { m_store->toggleFavorite(unknown); }));
    QVERIFY(!saves([&] {
        m_store->updateItem(
            unknown, QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"), std::nullopt, LinkKind::url);
    }));
    LinkItem ghost;
    ghost.id = unknown;
    QVERIFY(saves([&] { m_store->deleteItem(ghost); })); // deleteItem saves regardless
    QCOMPARE(m_store->items(), before);
}

void TestStoreOperations::addItem_appendsWithoutAddingCategory()
{
    m_store->addItem(fiche(QStringLiteral("a"), QStringLiteral("Nouvelle")));
    QVERIFY(saves([&] { m_store->addItem(fiche(QStringLiteral("b"), QStringLiteral("Nouvelle"))); }));
    QCOMPARE(m_store->items().last().title, QStringLiteral("b"));
    // A fiche may carry a category that the list does not have.
    QCOMPARE(m_store->categories(), QStringList { QStringLiteral("Sans catégorie") });
}

void TestStoreOperations::removeItem_givenTheCollectionsOwnFiche_removesThatOneAlone()
{
    // A list held by the collection alone, as after a restore or a merge: a reference into it
    // sees the next fiche move into its place as the one it names goes.
    Collection collection;
    QList<LinkItem> items;
    for (const char *title : { "a", "b", "c" })
        items.append(fiche(QString::fromLatin1(title), QStringLiteral("Sans catégorie")));
    // Moving the list in leaves the collection as its sole holder. With a second holder, the
    // implicitly shared list would detach on removal, and the old elements would stay alive behind
    // the reference.
    collection.setItems(std::move(items));
    // The argument refers to the id inside "b" itself. Once "b" is out, "c" slides into that slot,
    // and a removal still comparing against the reference would match "c" too.
    QVERIFY(collection.removeItem(collection.items().at(1).id));
    // A size of 1 would mean that "c" had gone along with "b".
    QCOMPARE(collection.items().size(), 2);
    QCOMPARE(collection.items().last().title, QStringLiteral("c"));
}

VORN_GUILESS_TEST_MAIN(TestStoreOperations)
#include "tst_StoreOperations.moc"
