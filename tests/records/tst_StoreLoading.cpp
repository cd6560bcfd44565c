// The store while its data file is still being decoded: every change refused, nothing written,
// and the fiches taken in one change once the decode is done.
#include "TestSupport.h"

#include "../reliability/TreeSnapshot.h"

#include "backups/BackupService.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/DataFolderMove.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace TestSupport;

namespace
{

// What an operation attempted during loading works on: the fiches of the data file (known
// from before the start), a backup archive, a snapshot and a file to attach.
struct Fixture {
    // Both fiches are copies read back from the store in init, so they carry the state that the
    // data file holds.
    LinkItem first;
    LinkItem withAttachment;
    QString archive;
    QString snapshot;
    QString source;
    // Must not exist beforehand: its absence after the operation is the proof that no export was
    // written.
    QString exportDestination;
    // A file of the attachments folder that no fiche names.
    QString unattached;
    // An empty folder the data could be moved to.
    QString elsewhere;
};

using Operation = std::function<void(LinkStore &, BackupService &, const Fixture &)>;

} // namespace

// Lets the function type be a column of test data. The macro specialises a Qt template, so it
// stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Operation)

class TestStoreLoading : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each row as well as each plain slot, so an operation
    // cannot leave its traces to the next one.
    void init();
    void cleanup() { m_home.reset(); }

    void whileLoading_everyChangeIsRefusedAndNothingIsWritten_data();
    void whileLoading_everyChangeIsRefusedAndNothingIsWritten();
    void decodeDone_recordsArriveInOneChangeThroughTheEventLoop();
    void load_atOnceAsBefore();
    void decodeFails_unreadableFileFlowAfterLoading();
    void storeGoesWhileLoading_fileUntouched();

private:
    std::unique_ptr<IsolatedHome> m_home;
    Fixture m_fixture;
};

void TestStoreLoading::init()
{
    // The home is replaced before the support directory is asked for, and the store below is
    // opened on that path.
    m_home = std::make_unique<IsolatedHome>();
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    store.addCategory(QStringLiteral("Travail"));
    m_fixture.first = webFiche(QStringLiteral("alpha"), QStringLiteral("Travail"));
    m_fixture.withAttachment = webFiche(QStringLiteral("beta"), QStringLiteral("Sans catégorie"));
    store.addItem(m_fixture.first);
    store.addItem(m_fixture.withAttachment);
    // attachFile answers with an error text; an empty one means success.
    QVERIFY(store.attachFile(m_fixture.withAttachment.id, m_home->makeFile(QStringLiteral("piece.txt"))).isEmpty());
    // The local fiches were made before the attachment was added; rereading them gives the
    // operations the attachment's id and path.
    m_fixture.withAttachment = *store.item(m_fixture.withAttachment.id);
    m_fixture.first = *store.item(m_fixture.first.id);
    m_fixture.archive = m_home->root() + QStringLiteral("/files/archive.vornbackup");
    QVERIFY(backups.exportBackupTo(m_fixture.archive).ok);
    // The snapshot is taken after both fiches are in, so restoring it later must bring back two.
    backups.performAutoBackup();
    const std::optional<SnapshotInfo> snapshot = backups.newestReadableSnapshot();
    QVERIFY(snapshot);
    m_fixture.snapshot = snapshot->path;
    m_fixture.source = m_home->makeFile(QStringLiteral("autre.txt"), "autre");
    m_fixture.exportDestination = m_home->root() + QStringLiteral("/files/nouvelle.vornbackup");
    // Written straight into the folder, without attachFile, so that the file is there but no fiche
    // knows it.
    m_fixture.unattached = QDir(store.folder().attachmentsFolder()).filePath(QStringLiteral("orpheline.txt"));
    writeFile(m_fixture.unattached, "orpheline");
    m_fixture.elsewhere = m_home->root() + QStringLiteral("/ailleurs");
    QVERIFY(QDir().mkpath(m_fixture.elsewhere));
}

void TestStoreLoading::whileLoading_everyChangeIsRefusedAndNothingIsWritten_data()
{
    QTest::addColumn<Operation>("operation");
    // The name becomes the row's data tag. The test compares that tag with addBackupLog, so
    // renaming that row means changing both places.
    const auto row = [](const char *name, Operation op) { QTest::newRow(name) << std::move(op); };
    // Rows without a check of their own rely on the test body, which compares signals, fiches and
    // files after the operation.
    row("addItem", [](LinkStore &s, BackupService &, const Fixture &) {
        s.addItem(webFiche(QStringLiteral("gamma"), QStringLiteral("Sans catégorie")));
    });
    row("updateItem", [](LinkStore &s, BackupService &, const Fixture &f) {
        s.updateItem(f.first.id, QStringLiteral("autre"), f.first.path, f.first.category, std::nullopt, f.first.kind);
    });
    row("toggleFavorite", [](LinkStore &s, BackupService &, const Fixture &f) { s.toggleFavorite(f.first.id); });
    // Also the attachment copy: it goes only after a save, which is refused.
    row("deleteItem", [](LinkStore &s, BackupService &, const Fixture &f) { s.deleteItem(f.withAttachment); });
    row("addCategory", [](LinkStore &s, BackupService &, const Fixture &) { s.addCategory(QStringLiteral("Neuve")); });
    row("addSubCategory", [](LinkStore &s, BackupService &, const Fixture &) {
        s.addSubCategory(QStringLiteral("Travail"), QStringLiteral("Sous"));
    });
    row("renameCategory", [](LinkStore &s, BackupService &, const Fixture &) {
        s.renameCategory(QStringLiteral("Travail"), QStringLiteral("Bureau"));
    });
    row("deleteCategory",
        [](LinkStore &s, BackupService &, const Fixture &) { s.deleteCategory(QStringLiteral("Travail")); });
    // A failed check inside a lambda leaves just the lambda: the row is marked failed, yet the
    // test body goes on to its own checks.
    row("attachFile", [](LinkStore &s, BackupService &, const Fixture &f) {
        QCOMPARE(s.attachFile(f.first.id, f.source), LinkStore::loadingRefusal());
    });
    row("removeAttachment", [](LinkStore &s, BackupService &, const Fixture &f) {
        const Attachment &a = f.withAttachment.attachments.first();
        s.removeAttachment(f.withAttachment.id, a.id, a.filePath);
    });
    row("replaceAll",
        [](LinkStore &s, BackupService &, const Fixture &) { s.replaceAll({}, { QStringLiteral("Vide") }, {}); });
    row("setLastBackupDate",
        [](LinkStore &s, BackupService &, const Fixture &) { s.setLastBackupDate(Timestamp::now()); });
    row("flush and retrySave", [](LinkStore &s, BackupService &, const Fixture &) {
        s.retrySave();
        QVERIFY(!s.isSaving());
        // Nothing is unsaved: the windows must not offer to retry or warn at quit.
        QVERIFY(s.flush());
        QVERIFY(!s.hasUnsavedChanges());
    });
    row("dismissDataFileReadError",
        [](LinkStore &s, BackupService &, const Fixture &) { s.dismissDataFileReadError(); });
    row("exportBackupTo", [](LinkStore &, BackupService &b, const Fixture &f) {
        const BackupOutcome outcome = b.exportBackupTo(f.exportDestination);
        QVERIFY(!outcome.ok && !outcome.cancelled);
        QCOMPARE(outcome.error, LinkStore::loadingRefusal());
    });
    // The result claims success and the archive does exist, so the refusal can come from nothing
    // but the loading state.
    row("finishExport of a written archive", [](LinkStore &, BackupService &b, const Fixture &f) {
        BackupWork::ExportResult written;
        written.ok = true;
        QVERIFY(!b.finishExport(f.archive, written).ok);
    });
    row("restoreBackup", [](LinkStore &, BackupService &b, const Fixture &f) {
        QCOMPARE(b.restoreBackup(f.archive).outcome, BackupWork::RestoreResult::Outcome::failed);
    });
    // Stands for a restore whose reading has already succeeded; the refusal must also hold at this
    // last step, where the fiches would be replaced.
    row("applyRestore", [](LinkStore &, BackupService &b, const Fixture &f) {
        BackupWork::RestoreResult result;
        result.outcome = BackupWork::RestoreResult::Outcome::restored;
        result.data.items = { f.first };
        result.data.categories = { QStringLiteral("Sans catégorie") };
        const RestoreOutcome outcome = b.applyRestore(std::move(result));
        QCOMPARE(outcome.outcome, BackupWork::RestoreResult::Outcome::failed);
        QCOMPARE(outcome.error, LinkStore::loadingRefusal());
    });
    row("restoreSnapshot", [](LinkStore &, BackupService &b, const Fixture &f) {
        QString error;
        QVERIFY(!b.restoreSnapshot(f.snapshot, &error));
        QCOMPARE(error, LinkStore::loadingRefusal());
    });
    // The category Signets is new as well, so letting through either half of the call would show
    // in the store or its file.
    row("addItems", [](LinkStore &s, BackupService &, const Fixture &) {
        const SafeFile::Result result = s.addItems(
            { webFiche(QStringLiteral("gamma"), QStringLiteral("Signets")) }, { QStringLiteral("Signets") });
        QVERIFY(!result.ok);
        QCOMPARE(result.error, LinkStore::loadingRefusal());
    });
    row("mergeItems", [](LinkStore &s, BackupService &, const Fixture &f) {
        QVERIFY(!s.mergeItems(f.first.id, f.withAttachment.id));
    });
    row("attachUnattachedCopy", [](LinkStore &s, BackupService &, const Fixture &f) {
        QVERIFY(!s.attachUnattachedCopy(f.first.id, f.unattached));
    });
    // While loading every copy would read as one no fiche names.
    row("deleteUnattachedCopy", [](LinkStore &s, BackupService &, const Fixture &f) {
        QVERIFY(!s.deleteUnattachedCopy(f.unattached));
        QVERIFY(!s.deleteUnattachedCopy(f.withAttachment.attachments.first().filePath));
    });
    // Either value of the flag must take nothing, and a check asked for during loading must not
    // begin.
    row("takeMerged", [](LinkStore &s, BackupService &, const Fixture &f) {
        SavedData theirs;
        theirs.items = { webFiche(QStringLiteral("d’ailleurs"), f.first.category) };
        theirs.categories = { f.first.category };
        SyncService sync(s);
        QCOMPARE(sync.takeMerged(theirs, true), 0);
        QCOMPARE(sync.takeMerged(theirs, false), 0);
        sync.checkNow();
        QVERIFY(!sync.isChecking());
    });
    row("adoptLocalCopies", [](LinkStore &s, BackupService &, const Fixture &) { QCOMPARE(s.adoptLocalCopies(), 0); });
    // The pair gives the old path and the new one; the call returns nothing, so the absence of a
    // started save is checked.
    row("relocateAttachments", [](LinkStore &s, BackupService &, const Fixture &f) {
        const QString path = f.withAttachment.attachments.first().filePath;
        s.relocateAttachments({ { path, f.source } });
        QVERIFY(!s.isSaving());
    });
    row("move the data folder", [](LinkStore &s, BackupService &, const Fixture &f) {
        const QString root = s.folder().root();
        bool recorded = false;
        SyncService sync(s);
        // The callback stands for recording the new place. It must not run, or the new folder
        // would be noted while the data stayed in the old one.
        const DataFolderMove::Outcome outcome = DataFolderMove::move(s, sync, f.elsewhere, [&recorded] {
            recorded = true;
            return true;
        });
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error, LinkStore::loadingRefusal());
        QVERIFY(!recorded);
        QCOMPARE(s.folder().root(), root);
        QVERIFY(QDir(f.elsewhere).isEmpty());
    });
    // No result to look at: an unchanged root is the sign of refusal.
    row("switchFolder", [](LinkStore &s, BackupService &, const Fixture &f) {
        const QString root = s.folder().root();
        s.switchFolder(f.elsewhere);
        QCOMPARE(s.folder().root(), root);
    });
    row("performAutoBackup", [](LinkStore &, BackupService &b, const Fixture &) { b.performAutoBackup(); });
    row("addBackupLog", [](LinkStore &, BackupService &b, const Fixture &f) {
        // The history is no data of the store; only its own file may change.
        b.addBackupLog(f.archive);
    });
}

void TestStoreLoading::whileLoading_everyChangeIsRefusedAndNothingIsWritten()
{
    QFETCH(Operation, operation);
    const QString home = Paths::applicationSupportDirectory();
    // Taken before the store exists, so that a write by its constructor or by startLoading would
    // show too.
    const TreeSnapshot::Tree before = TreeSnapshot::take(home);
    const QByteArray fileBefore = readFile(m_home->dataFile());
    // Order of declaration matters: locals go in reverse, so the guard from openOnExit opens the
    // gate before the store is destroyed. The store waits for its decode when it goes, and a check
    // failing early would otherwise leave it waiting on a shut gate.
    LoadGate gate;
    LinkStore store(home);
    const auto opened = gate.openOnExit();
    store.startLoading(gate.hold());
    BackupService backups(store);
    QVERIFY(store.isLoading());
    // Set up after startLoading, so it counts just what the operation causes.
    QSignalSpy itemsChanged(&store, &LinkStore::itemsChanged);

    operation(store, backups, m_fixture);

    // Still loading: the operation was refused and did not end the loading by itself to get
    // through.
    QVERIFY(store.isLoading());
    QVERIFY(store.items().isEmpty());
    QCOMPARE(itemsChanged.count(), 0);
    QCOMPARE(readFile(m_home->dataFile()), fileBefore);
    TreeSnapshot::Tree after = TreeSnapshot::take(home);
    // The history entry is set back to its earlier value for this row alone; a change to another
    // file still fails the comparison.
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("addBackupLog"))
        after.insert(
            QStringLiteral("Vorn/BackupHistory.json"), before.value(QStringLiteral("Vorn/BackupHistory.json")));
    QVERIFY2(after == before, qPrintable(TreeSnapshot::difference(before, after)));
    // The destination lies under the files folder of the isolated home and is checked by name.
    QVERIFY(!QFileInfo::exists(m_fixture.exportDestination));

    // Once in, the file's fiches are there whole, and changes go through again.
    gate.open();
    // Takes the records without the event loop and returns with the loading over. The gate has to
    // be open first, as a held decode has no result to take.
    store.finishLoading();
    QVERIFY(!store.isLoading());
    QCOMPARE(store.items().size(), 2);
    QCOMPARE(store.item(m_fixture.withAttachment.id)->attachments, m_fixture.withAttachment.attachments);
    // Taking the records in must not rewrite the file; just the change that follows may.
    QCOMPARE(readFile(m_home->dataFile()), fileBefore);
    // The same call was refused in the toggleFavorite row; now it must reach the disk, which shows
    // that the refusal ends with the loading.
    store.toggleFavorite(m_fixture.first.id);
    QVERIFY(store.flush());
    QVERIFY(readFile(m_home->dataFile()) != fileBefore);
}

void TestStoreLoading::decodeDone_recordsArriveInOneChangeThroughTheEventLoop()
{
    const QByteArray fileBefore = readFile(m_home->dataFile());
    LoadGate gate;
    LinkStore store(Paths::applicationSupportDirectory());
    const auto opened = gate.openOnExit();
    QSignalSpy loadingChanged(&store, &LinkStore::loadingChanged);
    QSignalSpy itemsChanged(&store, &LinkStore::itemsChanged);
    QSignalSpy categoriesChanged(&store, &LinkStore::categoriesChanged);
    store.startLoading(gate.hold());
    QCOMPARE(loadingChanged.count(), 1);
    // A second start while loading changes nothing.
    store.startLoading();
    QCOMPARE(loadingChanged.count(), 1);
    // Waits until the decode has reached the gate, so the events processed next run while it is
    // held and cannot end the loading.
    QTRY_VERIFY_WITH_TIMEOUT(gate.held(), 60000);
    QCoreApplication::processEvents();
    QVERIFY(store.isLoading());

    // Once let through, the decode ends on the worker and queues its end for the event loop.
    bool itemsWereInWhenLoadingEnded = false;
    // The slot runs inside the signal and notes the state at that instant: listeners told that
    // loading is over must already find both fiches.
    connect(&store, &LinkStore::loadingChanged, this,
        [&] { itemsWereInWhenLoadingEnded = !store.isLoading() && store.items().size() == 2; });
    gate.open();
    // The macro runs the event loop while it waits, which is what delivers the queued end;
    // finishLoading is not called here.
    QTRY_VERIFY_WITH_TIMEOUT(!store.isLoading(), 60000);
    // One signal for the start and one for the end. The two fiches and the two categories below
    // cause a single signal for each list.
    QCOMPARE(loadingChanged.count(), 2);
    QVERIFY(itemsWereInWhenLoadingEnded);
    QCOMPARE(itemsChanged.count(), 1);
    QCOMPARE(categoriesChanged.count(), 1);
    // Sans catégorie is present and comes first, though init added just Travail as a category.
    QCOMPARE(store.categories(), (QStringList { QStringLiteral("Sans catégorie"), QStringLiteral("Travail") }));
    QCOMPARE(readFile(m_home->dataFile()), fileBefore);
    // A finish called again, or queued late, takes nothing twice.
    store.finishLoading();
    QCoreApplication::processEvents();
    QCOMPARE(itemsChanged.count(), 1);
}

void TestStoreLoading::load_atOnceAsBefore()
{
    LinkStore store(Paths::applicationSupportDirectory());
    QSignalSpy loadingChanged(&store, &LinkStore::loadingChanged);
    store.load();
    QVERIFY(!store.isLoading());
    // Start and end both happen inside load, so the two signals are there before an event is
    // processed.
    QCOMPARE(loadingChanged.count(), 2);
    QCOMPARE(store.items().size(), 2);
    // The end the decode queued finds nothing left to take.
    QSignalSpy itemsChanged(&store, &LinkStore::itemsChanged);
    QCoreApplication::processEvents();
    QCOMPARE(itemsChanged.count(), 0);
}

void TestStoreLoading::decodeFails_unreadableFileFlowAfterLoading()
{
    // The JSON breaks off in the middle of its list, so the decode must fail rather than give an
    // empty store.
    const QByteArray garbage = "{\"items\": [ pas du JSON";
    writeFile(m_home->dataFile(), garbage);
    ConsoleCapture console;
    LoadGate gate;
    LinkStore store(Paths::applicationSupportDirectory());
    const auto opened = gate.openOnExit();
    QSignalSpy readError(&store, &LinkStore::dataFileReadErrorChanged);
    store.startLoading(gate.hold());
    BackupService backups(store);
    // The error is not known before the decode ends, so the windows have nothing to show yet.
    QVERIFY(store.dataFileReadError().isEmpty());
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(!store.isLoading(), 60000);
    QCOMPARE(readError.count(), 1);
    QVERIFY(!store.dataFileReadError().isEmpty());
    QVERIFY(store.holdsUnreadableDataFile());
    QVERIFY(console.contains(QStringLiteral("⚠️ Données absentes :")));
    // Failing to read must leave the bytes as they are, since they may be all that is left of the
    // data.
    QCOMPARE(readFile(m_home->dataFile()), garbage);
    // Then as ever: the snapshot is offered and takes the place of the unreadable file.
    QString error;
    // The same call is refused while loading; once the loading has ended, even by a failure, it
    // must go through.
    QVERIFY2(backups.restoreSnapshot(m_fixture.snapshot, &error), qPrintable(error));
    QCOMPARE(store.items().size(), 2);
    QVERIFY(store.flush());
    // What stands in the data file after the flush decodes again, so the restored fiches did
    // replace the garbage.
    QVERIFY(DataFileCodec::decode(readFile(m_home->dataFile()), &error));
    // The unreadable file is not thrown away: one copy stays in the data folder under a name of
    // its own.
    QCOMPARE(QDir(m_home->dataFolder()).entryList({ QStringLiteral("VornData.json.unreadable-*") }).size(), 1);
}

void TestStoreLoading::storeGoesWhileLoading_fileUntouched()
{
    const QString home = Paths::applicationSupportDirectory();
    const TreeSnapshot::Tree before = TreeSnapshot::take(home);
    {
        LoadGate gate;
        LinkStore store(home);
        const auto opened = gate.openOnExit();
        store.startLoading(gate.hold());
        QTRY_VERIFY_WITH_TIMEOUT(gate.held(), 60000);
        gate.open();
        // Gone before the end reached the event loop: it waits for the decode and writes nothing.
    }
    // An end left in the queue for the destroyed store would be delivered here; the tree is
    // compared after it so that a late write shows.
    QCoreApplication::processEvents();
    const TreeSnapshot::Tree after = TreeSnapshot::take(home);
    QVERIFY2(after == before, qPrintable(TreeSnapshot::difference(before, after)));
}

VORN_GUILESS_TEST_MAIN(TestStoreLoading)
#include "tst_StoreLoading.moc"
