/*
 * Follows fiches with attached copies into the trash of a real LinkStore, back out of it, and away
 * for good by age or on request. A fiche in the trash is a tombstone that still holds its item,
 * with its copies in a folder named by its id; once gone for good, it leaves a bare tombstone that
 * expires later. Opening another store on the same home stands for a restart, and one settable
 * clock gives the stores their time. Changes are flushed before a test reopens the store or
 * expects files to have moved.
 */
#include "TestSupport.h"

#include "platform/Paths.h"
#include "platform/Settings.h"
#include "records/DataFolder.h"
#include "records/LinkStore.h"
#include "records/TrashEntries.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{

// A day here is exactly 24 hours, so 29 days on the clock means 29 times that, whatever the
// calendar does.
constexpr auto kDay = std::chrono::microseconds(24h);

// Tells three states apart: null when no tombstone is left, one without an item when the fiche is
// gone for good, and one with an item while it can still be restored. The tests ask again after
// each change rather than keep the pointer.
const Tombstone *tombstoneOf(const LinkStore &store, const QUuid &id)
{
    for (const Tombstone &t : store.collection().deleted()) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

// Gives the path of the first attachment, or an empty string if the fiche is unknown or has none.
// Callers ask again after a restore instead of relying on the earlier path.
QString copyPath(const LinkStore &store, const QUuid &id)
{
    const LinkItem *item = store.item(id);
    return item && !item->attachments.isEmpty() ? item->attachments.first().filePath : QString();
}

} // namespace

// The trash: what a deletion and a restore put there, what brings it back, and when it goes.
class TestTrash : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deletedFiche_comesBackWithItsCopiesAfterARestart();
    void trashEntry_goesForGoodAfterItsDays_data();
    void trashEntry_goesForGoodAfterItsDays();
    void deleteForGood_andEmpty_takeTheCopiesAndLeaveBareTombstones();
    void restore_sendsTheFichesItReplacesToOneEntry();
    void restoreFromTrashUndone_sendsTheFicheBackWithItsCopies();

private:
    // A new store on the folder, as at a start.
    std::unique_ptr<LinkStore> open();
    // A fiche with one attached copy holding `bytes`.
    QUuid addFicheWithCopy(LinkStore &store, const QString &title, const QString &category, const QByteArray &bytes);

    std::unique_ptr<IsolatedHome> m_home;
    // Stores made by open keep following this clock after it is advanced, so it has to outlive
    // them. They are locals of the tests and are gone by the time cleanup runs.
    std::unique_ptr<SettableClock> m_clock;
};

void TestTrash::init()
{
    m_home = std::make_unique<IsolatedHome>();
    // Time moves only when a test moves it, so a deletion's date can be compared for equality.
    m_clock = std::make_unique<SettableClock>(Timestamp::fromReferenceSeconds(788'000'000));
}

void TestTrash::cleanup()
{
    m_clock.reset();
    m_home.reset();
}

// In "store = open()" the new store loads before the old one is destroyed, so whatever it should
// find must have been flushed first.
std::unique_ptr<LinkStore> TestTrash::open()
{
    auto store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    // The clock has to be set before loading, because loading already takes out the trash entries
    // past their time.
    store->setClock(*m_clock);
    store->load();
    return store;
}

QUuid TestTrash::addFicheWithCopy(
    LinkStore &store, const QString &title, const QString &category, const QByteArray &bytes)
{
    // Adding a fiche does not create its category, so it is added here; if it already exists, the
    // call changes nothing.
    store.addCategory(category);
    const LinkItem item = webFiche(title, category);
    store.addItem(item);
    // The file name comes from the title, which is how the tests know the copy's name in the
    // trash, such as "Facture mars.pdf".
    const QString source = m_home->makeFile(title + QStringLiteral(".pdf"), bytes);
    // A failure is only printed, since QVERIFY returns without a value and cannot be used in a
    // function that returns an id. The caller's checks on the copy then fail.
    const QString error = store.attachFile(item.id, source);
    if (!error.isEmpty())
        qWarning() << error;
    return item.id;
}

void TestTrash::deletedFiche_comesBackWithItsCopiesAfterARestart()
{
    QUuid id;
    QString copy;
    {
        // The inner block is the first session: the store is destroyed at its end, and only the id
        // and the old path carry over.
        auto store = open();
        id = addFicheWithCopy(
            *store, QStringLiteral("Facture mars"), QStringLiteral("Papiers"), "octets de la facture");
        copy = copyPath(*store, id);
        QVERIFY(QFileInfo(copy).isFile());
        // The fiche and its category go.
        store->deleteItem(*store->item(id));
        // The category is removed as well, so that the restore has to bring it back from what the
        // trash holds.
        store->deleteCategory(QStringLiteral("Papiers"));
        QVERIFY(store->flush());
        QVERIFY(!QFileInfo::exists(copy));
    }
    auto store = open();
    QVERIFY(!store->item(id));
    const QList<TrashEntry> entries = trashEntries(store->collection().deleted());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].title, QStringLiteral("Facture mars"));
    QCOMPARE(entries[0].ids, QList<QUuid> { id });
    // The date must match exactly after passing through the data file, as the clock has not moved
    // since the deletion.
    QCOMPARE(entries[0].at, m_clock->time());
    QCOMPARE(entries[0].machine, QSysInfo::machineHostName());
    // One folder for each fiche, named by its id, keeps copies with the same file name apart.
    const QString kept
        = QDir(store->folder().trashFolder()).filePath(uuidText(id) + QStringLiteral("/Facture mars.pdf"));
    QCOMPARE(readFile(kept), QByteArray("octets de la facture"));

    // The result is the number of fiches brought back.
    QCOMPARE(store->restoreFromTrash({ id }), 1);
    QVERIFY(store->flush());
    QVERIFY(store->item(id));
    QCOMPARE(store->item(id)->title, QStringLiteral("Facture mars"));
    QVERIFY(store->categories().contains(QStringLiteral("Papiers")));
    QCOMPARE(readFile(copyPath(*store, id)), QByteArray("octets de la facture"));
    // The copy was moved back, not duplicated: nothing stays in the trash folder.
    QVERIFY(!QFileInfo::exists(kept));
    QVERIFY(trashEntries(store->collection().deleted()).isEmpty());
    // As the file holds it: a start after finds the fiche, and no tombstone of it.
    store.reset();
    const SavedData saved = readSaved(m_home->dataFile());
    QVERIFY(titled(saved.items, QStringLiteral("Facture mars")));
    QVERIFY(saved.deleted.isEmpty());
}

// Each finite limit is checked from a day before to a day after, as 6 and 8 for a choice of 7
// days.
void TestTrash::trashEntry_goesForGoodAfterItsDays_data()
{
    QTest::addColumn<QVariant>("preference"); // as the settings hold it; invalid: never set
    QTest::addColumn<int>("keptDays"); // still in the trash after these days
    QTest::addColumn<int>("goneDays"); // gone after these (0: never)
    // With nothing set, the limit falls between 29 and 31 days.
    QTest::newRow("default") << QVariant() << 29 << 31;
    QTest::newRow("7 days") << QVariant(7) << 6 << 8;
    QTest::newRow("90 days") << QVariant(90) << 89 << 91;
    // Zero means that entries do not expire; 400 days goes well past the other choices.
    QTest::newRow("toujours") << QVariant(0) << 400 << 0;
    // A value that is not offered behaves like the default: the entry outlives 12 days and goes
    // between 29 and 31.
    QTest::newRow("not a choice") << QVariant(12) << 29 << 31;
}

void TestTrash::trashEntry_goesForGoodAfterItsDays()
{
    QFETCH(QVariant, preference);
    QFETCH(int, keptDays);
    QFETCH(int, goneDays);
    // The preference is written before the store opens, and left untouched for the default row.
    if (preference.isValid())
        Settings::store().setValue(QLatin1StringView(Settings::kTrashDays), preference);
    auto store = open();
    const QUuid id = addFicheWithCopy(*store, QStringLiteral("Devis"), QStringLiteral("Papiers"), "devis");
    store->deleteItem(*store->item(id));
    QVERIFY(store->flush());
    const QString kept = QDir(store->folder().trashFolder()).filePath(uuidText(id));
    QVERIFY(QFileInfo(kept).isDir());

    m_clock->advance(kDay * keptDays);
    // A start then, and a change, leave it.
    store = open();
    // Opening the store was already a chance to expire the entry, and asking explicitly finds
    // nothing due either.
    QCOMPARE(store->expireTrash(), 0);
    store->addCategory(QStringLiteral("Autre"));
    QVERIFY(store->flush());
    // The item must still be there too, since a bare tombstone could not be restored.
    QVERIFY(tombstoneOf(*store, id) && tombstoneOf(*store, id)->item);
    QVERIFY(QFileInfo(kept).isDir());
    // Going on with 0 would turn the clock back, by 400 days in this row.
    if (goneDays == 0)
        return;

    // Only the difference is added, since the clock already stands at keptDays: 29 and then 2 make
    // 31.
    m_clock->advance(kDay * (goneDays - keptDays));
    // Past its time: taken out when asked (as "Corbeille" opens), or at the next start.
    if (QByteArrayView(QTest::currentDataTag()) == "default") {
        // The store has stayed open since before the limit, so this call is what removes the
        // entry, and it counts it.
        QCOMPARE(store->expireTrash(), 1);
    } else {
        store = open();
        // Here loading has already removed the entry, so there is nothing left to count.
        QCOMPARE(store->expireTrash(), 0);
    }
    QVERIFY(store->flush());
    QVERIFY(trashEntries(store->collection().deleted()).isEmpty());
    QVERIFY(!QFileInfo::exists(kept));
    QCOMPARE(store->restoreFromTrash({ id }), 0);
    // Both periods run from the deletion. If the trash kept the fiche longer than tombstones last,
    // the tombstone goes together with its item.
    if (goneDays > Stamps::kTombstoneDays) {
        QVERIFY(!tombstoneOf(*store, id));
        return;
    }
    // The bare tombstone stays for the other machines, until its own time.
    QVERIFY(tombstoneOf(*store, id) && !tombstoneOf(*store, id)->item);
    // Added to the days already gone, a full tombstone period is certain to be past the end.
    m_clock->advance(kDay * Stamps::kTombstoneDays);
    // The store is not reopened this time: a change and its save are enough for the old tombstone
    // to go.
    store->addCategory(QStringLiteral("Encore"));
    QVERIFY(store->flush());
    QVERIFY(!tombstoneOf(*store, id));
}

void TestTrash::deleteForGood_andEmpty_takeTheCopiesAndLeaveBareTombstones()
{
    auto store = open();
    QList<QUuid> ids;
    for (const QString &title : { QStringLiteral("Un"), QStringLiteral("Deux"), QStringLiteral("Trois") })
        ids.append(addFicheWithCopy(*store, title, QStringLiteral("Papiers"), title.toUtf8()));
    for (const QUuid &id : ids)
        store->deleteItem(*store->item(id));
    QVERIFY(store->flush());
    const QDir trash(store->folder().trashFolder());
    QCOMPARE(trash.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);

    QCOMPARE(store->deleteFromTrash({ ids[1] }), 1);
    QVERIFY(store->flush());
    QVERIFY(!trash.exists(uuidText(ids[1])));
    QVERIFY(trash.exists(uuidText(ids[0])));
    QCOMPARE(trashEntries(store->collection().deleted()).size(), 2);
    // The tombstone is still there but bare, so a second deletion finds nothing to take and counts
    // 0.
    QCOMPARE(store->deleteFromTrash({ ids[1] }), 0);

    // Counts the two entries still holding a fiche, not the bare tombstone of the first deletion.
    QCOMPARE(store->emptyTrash(), 2);
    QVERIFY(store->flush());
    QVERIFY(trash.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(trashEntries(store->collection().deleted()).isEmpty());
    // The trash shows nothing, yet the three deletions are still recorded.
    QCOMPARE(store->collection().deleted().size(), 3);
    for (const QUuid &id : ids)
        QCOMPARE(store->restoreFromTrash({ id }), 0);
    // The file holds the bare tombstones.
    store.reset();
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.deleted.size(), 3);
    for (const Tombstone &t : saved.deleted)
        QVERIFY(!t.item);
}

void TestTrash::restore_sendsTheFichesItReplacesToOneEntry()
{
    // Built in local time, because the entry's title below spells out this day as 19/12/2026.
    const qint64 restoreDay = QDateTime(QDate(2026, 12, 19), QTime(15, 30)).toMSecsSinceEpoch();
    m_clock->set(
        Timestamp::fromTimePoint(std::chrono::system_clock::time_point(std::chrono::milliseconds(restoreDay))));
    auto store = open();
    const QUuid kept = addFicheWithCopy(*store, QStringLiteral("Gardée"), QStringLiteral("Papiers"), "gardée");
    const QUuid first = addFicheWithCopy(*store, QStringLiteral("Première"), QStringLiteral("Papiers"), "première");
    const QUuid second = addFicheWithCopy(*store, QStringLiteral("Seconde"), QStringLiteral("Voyages"), "seconde");
    QVERIFY(store->flush());
    const QString firstCopy = copyPath(*store, first);

    // The archive holds the kept fiche alone, in another category.
    LinkItem archived = *store->item(kept);
    archived.title = QStringLiteral("Gardée (archive)");
    archived.attachments.clear();
    // The new list has neither "Papiers" nor "Voyages", so their return at the end can only come
    // from the trash.
    store->replaceAll({ archived }, { QStringLiteral("Archives"), fallbackCategory() }, std::nullopt);
    QVERIFY(store->flush());
    QCOMPARE(store->items().size(), 1);
    QVERIFY(!QFileInfo::exists(firstCopy));
    const QList<TrashEntry> entries = trashEntries(store->collection().deleted());
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries[0].isGroup());
    QCOMPARE(entries[0].title, QStringLiteral("Remplacées par la restauration du 19/12/2026"));
    // The version of the kept fiche that the archive replaced is there too, under an id of its own.
    QCOMPARE(entries[0].ids.size(), 3);
    QVERIFY(entries[0].ids.contains(first) && entries[0].ids.contains(second) && !entries[0].ids.contains(kept));

    // Undone and done again in the session, it leaves the same entry, whose copies outlast it.
    store->undo();
    QVERIFY(store->flush());
    QVERIFY(trashEntries(store->collection().deleted()).isEmpty());
    // Undoing also gives the kept fiche its attachment back, which the archived version lacks.
    QCOMPARE(readFile(copyPath(*store, kept)), QByteArray("gardée"));
    store->redo();
    QVERIFY(store->flush());
    QCOMPARE(trashEntries(store->collection().deleted()).size(), 1);
    // Redoing must reuse the id given to the replaced version; a newly drawn one would make this
    // list differ.
    QCOMPARE(trashEntries(store->collection().deleted()).first().ids, entries[0].ids);

    // One restore of the entry, after a start, brings all back with their copies and categories.
    store = open();
    QCOMPARE(store->restoreFromTrash(trashEntries(store->collection().deleted()).first().ids), 3);
    QVERIFY(store->flush());
    // The archived fiche and the three restored ones make 4: the two versions of "Gardée" now
    // stand side by side.
    QCOMPARE(store->items().size(), 4);
    QCOMPARE(readFile(copyPath(*store, first)), QByteArray("première"));
    QCOMPARE(readFile(copyPath(*store, second)), QByteArray("seconde"));
    QVERIFY(store->categories().contains(QStringLiteral("Papiers")));
    QVERIFY(store->categories().contains(QStringLiteral("Voyages")));
    QCOMPARE(store->item(kept)->title, QStringLiteral("Gardée (archive)"));
    // Searched by title, since the test did not choose the id under which the old version came
    // back.
    const auto replaced = std::find_if(store->items().cbegin(), store->items().cend(),
        [](const LinkItem &item) { return item.title == QStringLiteral("Gardée"); });
    QVERIFY(replaced != store->items().cend());
    QVERIFY(replaced->id != kept);
    QCOMPARE(replaced->category, QStringLiteral("Papiers"));
    // On an empty list, value(0) gives a default attachment, so a lost copy shows up as a failed
    // comparison and not as an out-of-range access.
    QCOMPARE(readFile(replaced->attachments.value(0).filePath), QByteArray("gardée"));
}

// Undoing a restore has to send the copies back to the trash folder too, or a later session would
// find an entry without its files.
void TestTrash::restoreFromTrashUndone_sendsTheFicheBackWithItsCopies()
{
    QUuid id;
    // Filled in during the first session and read after it, when that store no longer exists.
    QString kept;
    {
        auto store = open();
        id = addFicheWithCopy(*store, QStringLiteral("Facture mars"), QStringLiteral("Papiers"), "octets");
        store->deleteItem(*store->item(id));
        QVERIFY(store->flush());
        QCOMPARE(store->restoreFromTrash({ id }), 1);
        QVERIFY(store->flush());
        QCOMPARE(store->undoText(), QStringLiteral("Annuler la restauration de « Facture mars » depuis la corbeille"));
        store->undo();
        QVERIFY(store->flush());
        QVERIFY(!store->item(id));
        const QList<TrashEntry> entries = trashEntries(store->collection().deleted());
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].ids, QList<QUuid> { id });
        kept = QDir(store->folder().trashFolder()).filePath(uuidText(id) + QStringLiteral("/Facture mars.pdf"));
    }
    // Where the trash keeps it, past the end of the session and its undo history.
    QCOMPARE(readFile(kept), QByteArray("octets"));
    // This store has no undo history, so the fiche and its copy can only come from the trash on
    // disk.
    auto store = open();
    QCOMPARE(store->restoreFromTrash({ id }), 1);
    QCOMPARE(readFile(copyPath(*store, id)), QByteArray("octets"));
}

VORN_GUILESS_TEST_MAIN(TestTrash)
#include "tst_Trash.moc"
