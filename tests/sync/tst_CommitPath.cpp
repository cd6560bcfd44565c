/*
 * Checks that a change made here and a version of the data file arriving from another machine both
 * survive the next save. A table pairs an operation on the store, the backups or the data folder
 * with a test of the saved state. For each row, the main test swaps a foreign version into place,
 * runs the operation, flushes, then reads the file back and compares it with the state before and
 * with memory. A separate test queues many changes at once and checks that the file ends up with
 * the last of them.
 */
#include "TestSupport.h"

#include "backups/BackupService.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"
#include "sync/DataFolderMove.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <memory>

using namespace TestSupport;

namespace
{

// What each operation works on: two fiches (one with an attachment), a sub-category, a file to
// attach, a copy no fiche names, a backup archive, a snapshot and a folder to move to.
struct Fixture {
    // A copy taken before the store received it. Rows use its id to reach the stored fiche, and
    // its title, path and other fields as the values from before the operation.
    LinkItem plain;
    // Read back from the store after attaching, so its attachment list is filled and rows may call
    // first() on it.
    LinkItem withAttachment;
    QString source;
    QString unattached;
    QString archive;
    QString snapshot;
    QString elsewhere;
};

// References to the test's own objects, so an operation acts on the same store that is flushed and
// inspected afterwards.
struct Services {
    LinkStore &store;
    SyncService &sync;
    BackupService &backups;
};

using Operation = std::function<void(Services &, const Fixture &)>;
// Whether the saved state shows the operation's change; `why` says what is missing.
using Shows = std::function<bool(const SavedData &, const Fixture &, QString *why)>;

// Writes the reason only on failure and returns the condition, so calls can be chained with &&:
// the first one to fail stops the chain and its message is the one reported. `why` must point to a
// string whenever the condition can be false.
bool check(bool holds, const QString &what, QString *why)
{
    if (!holds)
        *why = what;
    return holds;
}

} // namespace

// QtTest stores table columns as meta types, so both std::function types must be declared before
// addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Shows)

// Every operation that changes data, run while another machine's version has just replaced the
// data file and before any notice of it: both changes end up on disk, through the one commit
// path, whatever the operation.
class TestCommitPath : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and again before each data row, so a row never
    // sees what an earlier one changed.
    void init();
    void cleanup();

    void everyChange_withAVersionJustArrived_keepsBoth_data();
    void everyChange_withAVersionJustArrived_keepsBoth();
    void savesPileUp_writtenTogetherInOrder();

private:
    // Declared first so that it is destroyed last: the store works in its folder, and the two
    // services are built on the store.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<SyncService> m_sync;
    std::unique_ptr<BackupService> m_backups;
    Fixture m_fixture;
};

void TestCommitPath::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_store = std::make_unique<LinkStore>(m_home->dataHome());
    m_store->load();
    m_sync = std::make_unique<SyncService>(*m_store);
    // No notice from the file system comes in time: only the save itself can find the change.
    m_sync->setDelay(3600 * 1000);
    m_backups = std::make_unique<BackupService>(*m_store);
    m_store->addCategory(QStringLiteral("Travail"));
    m_store->addSubCategory(QStringLiteral("Travail"), QStringLiteral("Clients"));
    m_fixture.plain = webFiche(QStringLiteral("simple"), QStringLiteral("Travail"));
    m_store->addItem(m_fixture.plain);
    const LinkItem attached = webFiche(QStringLiteral("avec pièce"));
    m_store->addItem(attached);
    QCOMPARE(m_store->attachFile(attached.id, m_home->makeFile(QStringLiteral("doc.txt"), "doc")), QString());
    // The local `attached` was copied into the store before the file was added and knows nothing
    // of it, so the fixture takes the store's version. The check above leaves init() if attaching
    // failed.
    m_fixture.withAttachment = *m_store->item(attached.id);
    m_fixture.source = m_home->makeFile(QStringLiteral("à joindre.txt"), "à joindre");
    // Written directly into the attachments folder without telling the store, which is what makes
    // it a copy that no fiche names.
    m_fixture.unattached = QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("orpheline.txt"));
    writeFile(m_fixture.unattached, "orpheline");
    m_fixture.elsewhere = m_home->root() + QStringLiteral("/Synchronisé");
    QVERIFY(m_store->flush());

    // A backup and a snapshot of a collection of their own.
    m_fixture.archive = m_home->root() + QStringLiteral("/sauvegarde.vornbackup");
    // Exported after the flush, with both fiches present, so the archive can later bring back
    // "simple".
    QVERIFY(m_backups->exportBackupTo(m_fixture.archive).ok);
    // Its one fiche, "instantané", is never added to the store, so finding it after a restore
    // proves that it came from this file.
    SavedData snapshot { { webFiche(QStringLiteral("instantané")) }, { fallbackCategory() }, std::nullopt };
    m_fixture.snapshot = m_home->root() + QStringLiteral("/instantané.json");
    QVERIFY(SafeFile::write(m_fixture.snapshot, DataFileCodec::encode(snapshot)));
    // The main test takes the data file as its starting point, so nothing may still be waiting to
    // be written when init() ends.
    QVERIFY(m_store->flush());
    QVERIFY(!m_store->hasUnsavedChanges());
}

// Reverse of the order in init(): the services go before the store they refer to, and the home
// goes last.
void TestCommitPath::cleanup()
{
    m_backups.reset();
    m_sync.reset();
    m_store.reset();
    m_home.reset();
}

void TestCommitPath::everyChange_withAVersionJustArrived_keepsBoth_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Shows>("shows");
    const auto row
        = [](const char *name, Operation operation, Shows shows) { QTest::newRow(name) << operation << shows; };
    // The returned lambda keeps its own copy of the title, because it is called long after this
    // function has returned.
    const auto has = [](const QString &title) {
        return [title](const SavedData &d, const Fixture &, QString *why) {
            return check(titled(d.items, title), title + QStringLiteral(" missing"), why);
        };
    };
    // With `present` false the check is inverted: for deleteCategory, contains("Travail") must
    // equal false. The failure message is just the category's name in both cases.
    const auto category = [](const QString &name, bool present) {
        return [name, present](const SavedData &d, const Fixture &, QString *why) {
            return check(d.categories.contains(name) == present, name, why);
        };
    };
    // Returns -1 when the fiche itself is missing, so a lost fiche can't pass for one with no
    // attachments: removeAttachment expects exactly 0, and -1 fails it.
    const auto attachmentsOf = [](const SavedData &d, const QUuid &id) -> qsizetype {
        for (const LinkItem &item : d.items) {
            if (item.id == id)
                return item.attachments.size();
        }
        return -1;
    };

    // The windows: the list, the detail pane, the edit sheet, the category manager.
    row(
        "addItem", [](Services &s, const Fixture &) { s.store.addItem(webFiche(QStringLiteral("nouvelle"))); },
        has(QStringLiteral("nouvelle")));
    // Only the title differs from the fixture; the other arguments repeat the present values, so
    // the new title is the change to look for.
    row(
        "updateItem",
        [](Services &s, const Fixture &f) {
            s.store.updateItem(
                f.plain.id, QStringLiteral("renommée"), f.plain.path, f.plain.category, f.plain.notes, f.plain.kind);
        },
        has(QStringLiteral("renommée")));
    row(
        "toggleFavorite", [](Services &s, const Fixture &f) { s.store.toggleFavorite(f.plain.id); },
        [](const SavedData &d, const Fixture &f, QString *why) {
            // The pointer is null when the fiche is gone, hence the test before isFavorite is
            // read.
            const LinkItem *item = titled(d.items, f.plain.title);
            return check(item && item->isFavorite, QStringLiteral("not a favourite"), why);
        });
    row(
        "deleteItem", [](Services &s, const Fixture &f) { s.store.deleteItem(f.plain); },
        [](const SavedData &d, const Fixture &f, QString *why) {
            return check(!titled(d.items, f.plain.title), QStringLiteral("still there"), why);
        });
    row(
        "addCategory", [](Services &s, const Fixture &) { s.store.addCategory(QStringLiteral("Neuve")); },
        category(QStringLiteral("Neuve"), true));
    // Sub-categories sit in the same flat list as categories, under their full name: parent, " /
    // ", then child.
    row(
        "addSubCategory",
        [](Services &s, const Fixture &) { s.store.addSubCategory(QStringLiteral("Travail"), QStringLiteral("Sous")); },
        category(QStringLiteral("Travail / Sous"), true));
    row(
        "renameCategory",
        [](Services &s, const Fixture &) {
            s.store.renameCategory(QStringLiteral("Travail"), QStringLiteral("Bureau"));
        },
        category(QStringLiteral("Bureau"), true));
    row(
        "deleteCategory", [](Services &s, const Fixture &) { s.store.deleteCategory(QStringLiteral("Travail")); },
        category(QStringLiteral("Travail"), false));
    // A failing check macro inside an operation records the failure but returns from the lambda
    // only; the test body carries on with its own checks. The lambdas must return void for these
    // macros to compile.
    row(
        "attachFile",
        [](Services &s, const Fixture &f) { QCOMPARE(s.store.attachFile(f.plain.id, f.source), QString()); },
        [attachmentsOf](const SavedData &d, const Fixture &f, QString *why) {
            return check(attachmentsOf(d, f.plain.id) == 1, QStringLiteral("no attachment"), why);
        });
    // The same result as attachFile, reached in two steps: the file is copied into the attachments
    // folder first, then the store is given the path of that copy.
    row(
        "attachCopy",
        [](Services &s, const Fixture &f) {
            const DataFolder::AttachmentCopy copy
                = DataFolder::copyForAttachment(f.source, s.store.folder().attachmentsFolder());
            QVERIFY(copy.result);
            s.store.attachCopy(f.plain.id, copy.copyPath);
        },
        [attachmentsOf](const SavedData &d, const Fixture &f, QString *why) {
            return check(attachmentsOf(d, f.plain.id) == 1, QStringLiteral("no attachment"), why);
        });
    row(
        "removeAttachment",
        [](Services &s, const Fixture &f) {
            const Attachment &a = f.withAttachment.attachments.first();
            s.store.removeAttachment(f.withAttachment.id, a.id, a.filePath);
        },
        [attachmentsOf](const SavedData &d, const Fixture &f, QString *why) {
            // Looks at both halves of the removal: the entry in the saved fiche and the file on
            // disk.
            return check(attachmentsOf(d, f.withAttachment.id) == 0, QStringLiteral("attachment still there"), why)
                && check(!QFileInfo::exists(f.withAttachment.attachments.first().filePath),
                    QStringLiteral("copy still there"), why);
        });
    row(
        "setLastBackupDate",
        [](Services &s, const Fixture &) { s.store.setLastBackupDate(Timestamp::fromReferenceSeconds(900000000)); },
        [](const SavedData &d, const Fixture &, QString *why) {
            return check(d.lastBackupDate == Timestamp::fromReferenceSeconds(900000000), QStringLiteral("date"), why);
        });
    // The bookmark import.
    row(
        "addItems",
        [](Services &s, const Fixture &) {
            // Both fiches and their category go in through a single call, and the check wants all
            // three.
            QVERIFY(s.store.addItems({ webFiche(QStringLiteral("signet 1"), QStringLiteral("Signets")),
                                         webFiche(QStringLiteral("signet 2"), QStringLiteral("Signets")) },
                { QStringLiteral("Signets") }));
        },
        [has, category](const SavedData &d, const Fixture &f, QString *why) {
            return has(QStringLiteral("signet 1"))(d, f, why) && has(QStringLiteral("signet 2"))(d, f, why)
                && category(QStringLiteral("Signets"), true)(d, f, why);
        });
    // The health check.
    row(
        "mergeItems",
        [](Services &s, const Fixture &f) { QVERIFY(s.store.mergeItems(f.withAttachment.id, f.plain.id)); },
        [](const SavedData &d, const Fixture &f, QString *why) {
            // The second id passed to mergeItems is the fiche that disappears; the first one is
            // kept.
            return check(!titled(d.items, f.plain.title), QStringLiteral("merged fiche still there"), why);
        });
    // Starts from the file already lying in the attachments folder, where attachFile takes one
    // from outside it.
    row(
        "attachUnattachedCopy",
        [](Services &s, const Fixture &f) { QVERIFY(s.store.attachUnattachedCopy(f.plain.id, f.unattached)); },
        [attachmentsOf](const SavedData &d, const Fixture &f, QString *why) {
            return check(attachmentsOf(d, f.plain.id) == 1, QStringLiteral("no attachment"), why);
        });
    // The restores: the archive's and the snapshot's fiches replace ours, the other machine's
    // new fiche stays.
    row(
        "restoreBackup",
        [](Services &s, const Fixture &f) {
            // Deleted first, since "simple" would otherwise be in the saved file whether or not
            // the restore had worked.
            s.store.deleteItem(f.plain);
            QCOMPARE(s.backups.restoreBackup(f.archive).outcome, BackupWork::RestoreResult::Outcome::restored);
        },
        has(QStringLiteral("simple")));
    row(
        "restoreSnapshot",
        [](Services &s, const Fixture &f) {
            QString error;
            QVERIFY2(s.backups.restoreSnapshot(f.snapshot, &error), qPrintable(error));
        },
        has(QStringLiteral("instantané")));
    // The data folder's move.
    row(
        "move the data folder",
        [](Services &s, const Fixture &f) {
            // The fiche is added after the move, so it shows that the store goes on saving in the
            // new folder.
            const DataFolderMove::Outcome outcome
                = DataFolderMove::move(s.store, s.sync, f.elsewhere, [] { return true; });
            QVERIFY2(outcome.ok, qPrintable(outcome.error));
            s.store.addItem(webFiche(QStringLiteral("après le déplacement")));
        },
        has(QStringLiteral("après le déplacement")));
}

void TestCommitPath::everyChange_withAVersionJustArrived_keepsBoth()
{
    QFETCH(Operation, operation);
    QFETCH(Shows, shows);
    // Another machine's version, built on this one's last save, with a fiche of its own, put in
    // place by a rename as sync engines do.
    const SavedData before = readSaved(m_home->dataFile());
    SavedData there = before;
    there.items.append(webFiche(QStringLiteral("d’ailleurs")));
    // Given both states, so the new fiche has to be in `there` before this call.
    there = changedOn(QStringLiteral("ailleurs"), before, there);
    const QString incoming = m_home->dataFolder() + QStringLiteral("/.syncthing.VornData.json.tmp");
    QVERIFY(SafeFile::write(incoming, DataFileCodec::encode(there)));
    // QFile::rename refuses to replace an existing file, so the present data file has to be moved
    // aside before the incoming one can take its name.
    QVERIFY(QFile::rename(m_home->dataFile(), m_home->dataFolder() + QStringLiteral("/ancien.json")));
    QVERIFY(QFile::rename(incoming, m_home->dataFile()));

    Services services { *m_store, *m_sync, *m_backups };
    operation(services, m_fixture);
    // Comes before the flush so that anything it changes in the store is still written before the
    // file is read.
    m_sync->finishPending();
    QVERIFY(m_store->flush());

    // The path is asked of the store, not of m_home, because the move row leaves the data file in
    // another folder.
    const SavedData saved = readSaved(m_store->folder().dataFilePath());
    QVERIFY2(titled(saved.items, QStringLiteral("d’ailleurs")), "the other machine's fiche was lost");
    QString why;
    QVERIFY2(shows(saved, m_fixture, &why), qPrintable(why));
    // Memory and disk agree.
    QCOMPARE(saved.items.size(), m_store->items().size());
    // A save that merged the foreign fiche into the file but not into memory would pass the
    // earlier check and fail here.
    QVERIFY(titled(m_store->items(), QStringLiteral("d’ailleurs")));
    // Whatever the operation, each fiche it changed or added carries this machine's last change
    // in its stamp, and each it removed a tombstone that covers it: no other machine can take
    // the change for an older version.
    const QString machine = m_store->machineId();
    // Skips the foreign fiche, which was stamped elsewhere, and those equal to their earlier
    // version. In the updateItem row "renommée" has the id of "simple" but a different title, so
    // it must carry this machine's stamp and one strictly after the old.
    for (const LinkItem &item : saved.items) {
        const auto was = std::find_if(
            before.items.cbegin(), before.items.cend(), [&](const LinkItem &b) { return b.id == item.id; });
        if (item.title == QStringLiteral("d’ailleurs")
            || (was != before.items.cend() && CollectionMerge::sameItem(*was, item)))
            continue;
        QVERIFY2(Stamps::changedLastBy(item.stamp, machine), qPrintable(item.title + QStringLiteral(" not stamped")));
        // A fiche added by the operation has no earlier stamp to compare with.
        if (was != before.items.cend())
            QVERIFY(Stamps::compare(item.stamp, was->stamp) == Stamps::Order::after);
    }
    // The other direction: fiches from before that are no longer saved. In the deleteItem row
    // "simple" is absent, so a tombstone with its id must exist and be stamped strictly after it;
    // an equal or concurrent stamp fails.
    for (const LinkItem &was : before.items) {
        if (std::any_of(saved.items.cbegin(), saved.items.cend(), [&](const LinkItem &i) { return i.id == was.id; }))
            continue;
        const auto tombstone = std::find_if(
            saved.deleted.cbegin(), saved.deleted.cend(), [&](const Tombstone &t) { return t.id == was.id; });
        QVERIFY2(
            tombstone != saved.deleted.cend() && Stamps::compare(tombstone->stamp, was.stamp) == Stamps::Order::after,
            qPrintable(was.title + QStringLiteral(" left no tombstone")));
    }
}

void TestCommitPath::savesPileUp_writtenTogetherInOrder()
{
    // Changes made while a save runs are written by the next one, in one go: the window never
    // waits, and the file ends with the last state.
    ConsoleCapture console;
    // Nothing in the loop waits for a write. Titles run from "rafale 0" to "rafale 49", so the
    // last one stands for the final state.
    for (int i = 0; i < 50; ++i)
        m_store->addItem(webFiche(QStringLiteral("rafale %1").arg(i)));
    QVERIFY(m_store->hasUnsavedChanges());
    QVERIFY(m_store->isSaving());
    // Processes events while it waits and stops as soon as the condition holds; 60000 ms is only
    // the upper limit for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!m_store->hasUnsavedChanges(), 60000);
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.items.size(), m_store->items().size());
    QVERIFY(titled(saved.items, QStringLiteral("rafale 49")));
    // The capture was opened before the first change, so a message printed by any of these saves
    // fails the test.
    QVERIFY(console.lines().isEmpty());
}

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
VORN_GUILESS_TEST_MAIN(TestCommitPath)
#include "tst_CommitPath.moc"
