#include "TestSupport.h"

#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace TestSupport;

namespace
{

// Both versions of a fiche changed on two machines at once are kept: one under its id, whichever
// it is (the same on both machines), the other beside it as "<titre> (conflit)".
bool bothKept(const QList<LinkItem> &items, const QUuid &id, const QString &one, const QString &other)
{
    const auto main = std::find_if(items.cbegin(), items.cend(), [&](const LinkItem &i) { return i.id == id; });
    if (main == items.cend())
        return false;
    const QString copied = main->title == one ? other : main->title == other ? one : QString();
    return !copied.isEmpty() && titled(items, CollectionMerge::conflictTitle(copied));
}

// What another machine writes: the version it read, changed, stamped in its name.
void writeElsewhere(const QString &path, const SavedData &read, const SavedData &changed)
{
    QVERIFY(SafeFile::write(path, DataFileCodec::encode(changedOn(QStringLiteral("ailleurs"), read, changed))));
}

} // namespace

class TestSyncService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changeElsewhere_isMergedAndTold();
    void changeElsewhereBeforeSave_isNotOverwritten();
    void changedOnBothSides_keepsBothTheSameWayEverywhere();
    void replacedBySameSizeAndTime_isStillSeen();
    void versionWithoutStamps_undoesNothingDoneHere();
    void conflictCopies_areMergedThenKeptInAutoBackups_data();
    void conflictCopies_areMergedThenKeptInAutoBackups();
    void manyConflictCopies_areMergedInBoundedChecks();
    void copySetAsideByAnotherMachine_isNoError();
    void concurrentWrites_loseNoChangeOnEitherSide_data();
    void concurrentWrites_loseNoChangeOnEitherSide();
    void halfWrittenFile_isReadAgainAndNeverEmptied();
    void halfWrittenAtStart_isReadOnceComplete();
    void fileThatNeverDecodes_isCopiedAndReplacedAtOnce();
    void inPlaceWriter_slowOrStopped_losesNothing_data();
    void inPlaceWriter_slowOrStopped_losesNothing();
    void attachments_pointAtLocalCopiesAlsoArrivingLater();
    void deletionAgainstEdit_keepsTheFicheAndItsCopies_data();
    void deletionAgainstEdit_keepsTheFicheAndItsCopies();
    void trash_goesWithTheTombstone();
    void fileSystemNotice_bringsTheChangeIn();
    void whileLoading_nothingIsTakenInUntilTheFichesAre();
    void restartOnAFileLackingOurSaves_nextEditLosesNoneOfThem();
    void changeHeldForAFileInTransit_isWrittenBesideACopyThatAddsNothing();
    void quitOnceAFileInTransitIsWhole_writesTheChangeThatWaited();
    void quitBeforeAVersionWrittenInPlaceIsSeen_leavesOurChangesInTheFile();

private:
    void startWith(const QList<LinkItem> &items);
    // Waits for what the service and the store have under way: checks, merges, saves.
    void settle() { m_sync->finishPending(); }
    // A check, to its end.
    void check()
    {
        m_sync->checkNow();
        settle();
    }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<SyncService> m_sync;
};

void TestSyncService::init()
{
    m_home = std::make_unique<IsolatedHome>();
}

void TestSyncService::cleanup()
{
    m_sync.reset();
    m_store.reset();
    m_home.reset();
}

void TestSyncService::startWith(const QList<LinkItem> &items)
{
    m_store = std::make_unique<LinkStore>(m_home->dataHome());
    m_store->load();
    m_sync = std::make_unique<SyncService>(*m_store);
    for (const LinkItem &item : items)
        m_store->addItem(item);
    settle();
}

void TestSyncService::changeElsewhere_isMergedAndTold()
{
    startWith({ webFiche(QStringLiteral("a")), webFiche(QStringLiteral("b")) });
    QSignalSpy received(m_store.get(), &LinkStore::changesReceived);
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items[0].title = QStringLiteral("a modifiée");
    there.items.append(webFiche(QStringLiteral("c")));
    there.categories.append(QStringLiteral("Ailleurs"));
    writeElsewhere(m_home->dataFile(), read, there);
    const QByteArray written = readFile(m_home->dataFile());

    check();
    QCOMPARE(m_store->items().size(), 3);
    QVERIFY(titled(m_store->items(), QStringLiteral("a modifiée")));
    QVERIFY(m_store->categories().contains(QStringLiteral("Ailleurs")));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toInt(), 2);
    // The file holds the merged state already: it is not rewritten.
    QCOMPARE(readFile(m_home->dataFile()), written);
    // Nothing new the second time.
    check();
    QCOMPARE(received.size(), 1);

    // The merged list is the store's own, shared with nothing: a reference into it, whose next
    // fiche moves into its place, deletes that one fiche alone.
    const QString next = m_store->items()[2].title;
    m_store->deleteItem(*m_store->item(m_store->items()[1].id));
    settle();
    QCOMPARE(m_store->items().size(), 2);
    QVERIFY(titled(m_store->items(), next));
}

void TestSyncService::changeElsewhereBeforeSave_isNotOverwritten()
{
    startWith({ webFiche(QStringLiteral("a")) });
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items.append(webFiche(QStringLiteral("d’ailleurs")));
    there.items.removeAt(0);
    writeElsewhere(m_home->dataFile(), read, there);

    // No notice came yet: the save itself finds the change.
    m_store->addItem(webFiche(QStringLiteral("d’ici")));
    settle();
    const SavedData saved = readSaved(m_home->dataFile());
    QVERIFY(titled(saved.items, QStringLiteral("d’ailleurs")));
    QVERIFY(titled(saved.items, QStringLiteral("d’ici")));
    QVERIFY(!titled(saved.items, QStringLiteral("a"))); // deleted there, unchanged here
    QVERIFY(CollectionMerge::sameState(saved, m_store->collection().saved()));
}

void TestSyncService::versionWithoutStamps_undoesNothingDoneHere()
{
    // Here: one fiche added, one renamed, both saved. Meanwhile an older Vorn, from the state
    // before them, edits a third fiche, deletes a fourth and adds one, and rewrites the file.
    const LinkItem a = webFiche(QStringLiteral("a"));
    const LinkItem b = webFiche(QStringLiteral("b"));
    const LinkItem c = webFiche(QStringLiteral("c"));
    startWith({ a, b, c });
    // Both machines agree first: this one took in the other's last version.
    const SavedData agreed = readSaved(m_home->dataFile());
    SavedData fromThere = agreed;
    fromThere.items.append(webFiche(QStringLiteral("de là-bas")));
    writeElsewhere(m_home->dataFile(), agreed, fromThere);
    check();
    SavedData older = readSaved(m_home->dataFile());
    m_store->addItem(webFiche(QStringLiteral("ajoutée ici")));
    m_store->updateItem(a.id, QStringLiteral("a renommée ici"), a.path, a.category, a.notes, a.kind);
    settle();
    older.items[2].notes = QStringLiteral("de l’ancien Vorn");
    older.items.removeAt(1);
    older.items.append(webFiche(QStringLiteral("ajoutée là-bas")));
    QVERIFY(SafeFile::write(m_home->dataFile(), olderVornText(older)));

    check();
    for (const SavedData &state : { m_store->collection().saved(), readSaved(m_home->dataFile()) }) {
        QVERIFY(titled(state.items, QStringLiteral("ajoutée ici")));
        QVERIFY(titled(state.items, QStringLiteral("a renommée ici")));
        QVERIFY(titled(state.items, QStringLiteral("ajoutée là-bas")));
        QCOMPARE(titled(state.items, QStringLiteral("c"))->notes, QStringLiteral("de l’ancien Vorn"));
        QVERIFY(!titled(state.items, QStringLiteral("b")));
        // Nothing was lost: the old title is beside the rename, never in its place.
        QVERIFY(titled(state.items, QStringLiteral("a (conflit)")));
        QCOMPARE(state.items.size(), 6);
    }
    // The file is this machine's again, with its stamps.
    QVERIFY(readSaved(m_home->dataFile()).stamped);

    // A conflict copy without stamps has no known start: nothing in it or here is taken as
    // deleted.
    SavedData copyState;
    copyState.items = { b, webFiche(QStringLiteral("d")) };
    copyState.categories = { fallbackCategory() };
    const QString copy
        = QDir(m_home->dataFolder()).filePath(QStringLiteral("VornData (conflicted copy 2026-12-19).json"));
    QVERIFY(SafeFile::write(copy, olderVornText(copyState)));
    check();
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(titled(m_store->items(), QStringLiteral("d")));
    QVERIFY(titled(m_store->items(), QStringLiteral("a renommée ici")));
    QCOMPARE(m_store->items().size(), 8);
}

void TestSyncService::changedOnBothSides_keepsBothTheSameWayEverywhere()
{
    const LinkItem item = webFiche(QStringLiteral("a"));
    startWith({ item });
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items[0].title = QStringLiteral("titre d’ailleurs");
    writeElsewhere(m_home->dataFile(), read, there);

    m_store->updateItem(item.id, QStringLiteral("titre d’ici"), item.path, item.category, item.notes, item.kind);
    settle();
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.items.size(), 2);
    QVERIFY(bothKept(saved.items, item.id, QStringLiteral("titre d’ici"), QStringLiteral("titre d’ailleurs")));
    QVERIFY(CollectionMerge::sameState(saved, m_store->collection().saved()));
}

void TestSyncService::replacedBySameSizeAndTime_isStillSeen()
{
    // Two machines saving at once write files of one size in one tick of the file system's
    // clock; the engine then puts the other's in place of ours by a rename.
    LinkItem item = webFiche(QStringLiteral("a"));
    item.notes = QString(80, QLatin1Char('n'));
    startWith({ item });
    // Another machine's edit, padded in its notes to the very size of ours.
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items[0].title = QStringLiteral("b");
    there = changedOn(QStringLiteral("ailleurs"), read, there);
    const qsizetype size = QFileInfo(m_home->dataFile()).size();
    there.items[0].notes = QString();
    there.items[0].notes = QString(size - DataFileCodec::encode(there).size(), QLatin1Char('x'));
    const QString incoming = m_home->dataFolder() + QStringLiteral("/.syncthing.VornData.json.tmp");
    QVERIFY(SafeFile::write(incoming, DataFileCodec::encode(there)));
    QCOMPARE(QFileInfo(incoming).size(), size);
    {
        QFile file(incoming);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QFileInfo(m_home->dataFile()).lastModified(), QFileDevice::FileModificationTime));
    }
    QCOMPARE(QFileInfo(incoming).lastModified(), QFileInfo(m_home->dataFile()).lastModified());
    QVERIFY(QFile::rename(m_home->dataFile(), m_home->dataFolder() + QStringLiteral("/ancien.json")));
    QVERIFY(QFile::rename(incoming, m_home->dataFile()));

    m_store->addItem(webFiche(QStringLiteral("c")));
    settle();
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(m_store->item(item.id)->title, QStringLiteral("b"));
    QVERIFY(titled(saved.items, QStringLiteral("b")));
    QVERIFY(titled(saved.items, QStringLiteral("c")));
}

void TestSyncService::conflictCopies_areMergedThenKeptInAutoBackups_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Syncthing") << QStringLiteral("VornData.sync-conflict-20261219-031500-ABCDEFG.json");
    QTest::newRow("Nextcloud") << QStringLiteral("VornData (conflicted copy 2026-12-19 031500).json");
    QTest::newRow("Dropbox") << QStringLiteral("VornData (Bob’s conflicted copy 2026-12-19).json");
}

void TestSyncService::conflictCopies_areMergedThenKeptInAutoBackups()
{
    QFETCH(QString, name);
    const LinkItem item = webFiche(QStringLiteral("a"));
    const LinkItem both = webFiche(QStringLiteral("b"));
    startWith({ item, both });
    QVERIFY(SyncService::isConflictCopyName(name));
    QVERIFY(!SyncService::isConflictCopyName(QStringLiteral("VornData.json")));
    QVERIFY(!SyncService::isConflictCopyName(QStringLiteral("BackupHistory.sync-conflict-1-2-X.json")));

    // The other machine's version, from the state both had: one fiche changed there only, one
    // changed on both sides, one more.
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items[0].notes = QStringLiteral("écrite là-bas");
    there.items[1].title = QStringLiteral("b de là-bas");
    there.items.append(webFiche(QStringLiteral("seulement là-bas")));
    m_store->updateItem(both.id, QStringLiteral("b d’ici"), both.path, both.category, both.notes, both.kind);
    settle();
    const QString copy = QDir(m_home->dataFolder()).filePath(name);
    writeElsewhere(copy, read, there);

    check();
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.items.size(), 4);
    QVERIFY(titled(saved.items, QStringLiteral("seulement là-bas")));
    QCOMPARE(titled(saved.items, QStringLiteral("a"))->notes, QStringLiteral("écrite là-bas"));
    QVERIFY(!titled(saved.items, QStringLiteral("a (conflit)")));
    QVERIFY(bothKept(saved.items, both.id, QStringLiteral("b d’ici"), QStringLiteral("b de là-bas")));
    QVERIFY(CollectionMerge::sameState(saved, m_store->collection().saved()));
    QVERIFY(!QFileInfo::exists(copy));
    const QString kept = QDir(m_home->dataFolder()).filePath(QStringLiteral("AutoBackups/") + name);
    QVERIFY(QFileInfo::exists(kept));
    QCOMPARE(CollectionMerge::changedItems(readSaved(kept), there), 0);
}

void TestSyncService::manyConflictCopies_areMergedInBoundedChecks()
{
    const LinkItem common = webFiche(QStringLiteral("commune"));
    startWith({ common });
    // 10,000 small copies, as a sync engine gone wrong leaves them: most hold what this machine
    // holds, every thousandth a fiche of its own.
    SavedData copy = readSaved(m_home->dataFile());
    const QByteArray same = DataFileCodec::encode(copy);
    constexpr int kCopies = 10000;
    QList<LinkItem> own;
    for (int i = 0; i < kCopies; ++i) {
        const QString name
            = QStringLiteral("VornData.sync-conflict-20261219-%1-ABCDEFG.json").arg(i, 6, 10, QChar('0'));
        QByteArray content = same;
        if (i % 1000 == 999) {
            SavedData with = copy;
            own.append(webFiche(QStringLiteral("copie %1").arg(i)));
            with.items.append(own.last());
            content = DataFileCodec::encode(with);
        }
        writeFile(QDir(m_home->dataFolder()).filePath(name), content);
    }
    const auto waiting = [this] {
        return QDir(m_home->dataFolder()).entryList({ QStringLiteral("*sync-conflict*") }, QDir::Files).size();
    };
    const auto setAside = [this] {
        return QDir(m_home->dataFolder() + QStringLiteral("/AutoBackups"))
            .entryList({ QStringLiteral("*sync-conflict*") }, QDir::Files)
            .size();
    };
    QSignalSpy notices(m_sync.get(), &SyncService::noticeChanged);
    // What else is in AutoBackups/ is never taken for something set aside: snapshots, the user's
    // own files, a data file kept there by an older Vorn.
    const QString autoBackups = m_home->dataFolder() + QStringLiteral("/AutoBackups");
    const QStringList others { QStringLiteral("AutoBackup-1797587467.0.vornbackup"), QStringLiteral("notes.txt"),
        QStringLiteral("VornData.json") };
    QVERIFY(QDir().mkpath(autoBackups));
    for (const QString &name : others)
        writeFile(QDir(autoBackups).filePath(name), "à garder");

    // The first check reads a few; the window says how many wait.
    check();
    QCOMPARE(waiting(), kCopies - SyncService::kCopiesPerCheck);
    QCOMPARE(m_sync->conflictCopiesWaiting(), kCopies - SyncService::kCopiesPerCheck);
    QVERIFY(m_sync->conflictCopiesText().contains(QString::number(kCopies - SyncService::kCopiesPerCheck)));
    QVERIFY(notices.size() >= 1);

    // Every one is merged in the end; what is set aside stays bounded all along.
    qsizetype mostSetAside = 0;
    for (int round = 0; round < kCopies / SyncService::kCopiesPerCheck + 4 && m_sync->conflictCopiesWaiting() > 0;
         ++round) {
        check();
        mostSetAside = std::max(mostSetAside, setAside());
    }
    check();
    QCOMPARE(waiting(), 0);
    QVERIFY(mostSetAside <= SyncService::kSetAsideKept);
    QCOMPARE(setAside(), SyncService::kSetAsideKept);
    QCOMPARE(m_store->items().size(), 1 + own.size());
    for (const LinkItem &item : own)
        QVERIFY(m_store->item(item.id));
    QCOMPARE(readSaved(m_home->dataFile()).items.size(), 1 + own.size());
    QVERIFY(m_sync->conflictCopiesText().isEmpty());
    for (const QString &name : others)
        QCOMPARE(readFile(QDir(autoBackups).filePath(name)), QByteArray("à garder"));
}

void TestSyncService::copySetAsideByAnotherMachine_isNoError()
{
    startWith({ webFiche(QStringLiteral("a")) });
    ConsoleCapture console;
    SavedData there = readSaved(m_home->dataFile());
    there.items.append(webFiche(QStringLiteral("b")));
    const QByteArray content = DataFileCodec::encode(there);
    const QString name = QStringLiteral("VornData.sync-conflict-20261219-031500-ABCDEFG.json");
    const QString copy = QDir(m_home->dataFolder()).filePath(name);
    const QString autoBackups = m_home->dataFolder() + QStringLiteral("/AutoBackups");

    // The other machine set it aside first, and the engine brought that here before it took the
    // copy away: it is not set aside twice.
    writeFile(copy, content);
    QVERIFY(QDir().mkpath(autoBackups));
    writeFile(QDir(autoBackups).filePath(name), content);
    check();
    QVERIFY(!QFileInfo::exists(copy));
    QCOMPARE(QDir(autoBackups).entryList(QDir::Files), QStringList { name });

    QVERIFY(titled(m_store->items(), QStringLiteral("b")));
    QVERIFY(!console.contains(QStringLiteral("❌")));
}

void TestSyncService::concurrentWrites_loseNoChangeOnEitherSide_data()
{
    QTest::addColumn<bool>("oursKept");
    // The engine kept this machine's file and put the other's beside it, or the reverse.
    QTest::newRow("theirs beside ours") << true;
    QTest::newRow("ours set aside") << false;
}

void TestSyncService::concurrentWrites_loseNoChangeOnEitherSide()
{
    // Both machines held the same two fiches. One of them (B) retitled one and added one, the
    // other (A) added one at the same time; each saved, and the sync engine found the two
    // writes concurrent. This store is A when its file was kept, B when it was set aside.
    QFETCH(bool, oursKept);
    const LinkItem first = webFiche(QStringLiteral("première"));
    startWith({ first, webFiche(QStringLiteral("partagée")) });
    const SavedData common = readSaved(m_home->dataFile());
    const LinkItem fromB = webFiche(QStringLiteral("de B"));
    const LinkItem fromA = webFiche(QStringLiteral("de A"));
    const QString copy = QDir(m_home->dataFolder()).filePath(QStringLiteral("VornData.sync-conflict-1-2-X.json"));
    if (oursKept) {
        m_store->addItem(fromA);
        settle();
        SavedData b = common;
        b.items[0].title = QStringLiteral("première, revue par B");
        b.items.append(fromB);
        writeElsewhere(copy, common, b);
    } else {
        m_store->updateItem(
            first.id, QStringLiteral("première, revue par B"), first.path, first.category, first.notes, first.kind);
        settle();
        m_store->addItem(fromB);
        settle();
        QVERIFY(QFile::rename(m_home->dataFile(), copy));
        SavedData a = common;
        a.items.append(fromA);
        writeElsewhere(m_home->dataFile(), common, a);
    }

    check();
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.items.size(), 4);
    QCOMPARE(m_store->item(first.id)->title, QStringLiteral("première, revue par B"));
    QVERIFY(m_store->item(fromA.id) && m_store->item(fromB.id));
    QVERIFY(CollectionMerge::sameState(saved, m_store->collection().saved()));
    QVERIFY(!QFileInfo::exists(copy));

    // The other machine then builds on this file: its next write carries every change back.
    SavedData next = saved;
    next.items.append(webFiche(QStringLiteral("suite")));
    writeElsewhere(m_home->dataFile(), saved, next);
    check();
    QCOMPARE(m_store->items().size(), 5);
    QCOMPARE(m_store->item(first.id)->title, QStringLiteral("première, revue par B"));
}

void TestSyncService::halfWrittenFile_isReadAgainAndNeverEmptied()
{
    startWith({ webFiche(QStringLiteral("a")) });
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items.append(webFiche(QStringLiteral("b")));
    const QByteArray whole = DataFileCodec::encode(there);
    writeFile(m_home->dataFile(), whole.left(whole.size() / 2));
    QSignalSpy retries(m_sync.get(), &SyncService::retryScheduled);

    // The save waits; the file stays as it is.
    m_store->addItem(webFiche(QStringLiteral("c")));
    settle();
    QVERIFY(m_store->hasUnsavedChanges());
    QVERIFY(m_store->saveError().isEmpty());
    QCOMPARE(readFile(m_home->dataFile()), whole.left(whole.size() / 2));
    QVERIFY(retries.size() >= 1);
    check();
    QCOMPARE(readFile(m_home->dataFile()), whole.left(whole.size() / 2));

    // The rest arrives: merged, and the waiting save writes everything.
    writeFile(m_home->dataFile(), whole);
    check();
    QVERIFY(!m_store->hasUnsavedChanges());
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.items.size(), 3);
    QVERIFY(titled(saved.items, QStringLiteral("b")));
    QVERIFY(titled(saved.items, QStringLiteral("c")));
}

void TestSyncService::halfWrittenAtStart_isReadOnceComplete()
{
    SavedData there;
    there.categories = { fallbackCategory() };
    there.items = { webFiche(QStringLiteral("a")), webFiche(QStringLiteral("b")) };
    const QByteArray whole = DataFileCodec::encode(there);
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), whole.left(whole.size() - 10));
    startWith({});
    QVERIFY(m_store->holdsUnreadableDataFile());
    QVERIFY(!m_store->dataFileReadError().isEmpty());

    m_store->addItem(webFiche(QStringLiteral("ici")));
    settle();
    QCOMPARE(readFile(m_home->dataFile()), whole.left(whole.size() - 10));

    writeFile(m_home->dataFile(), whole);
    check();
    QVERIFY(!m_store->holdsUnreadableDataFile());
    QVERIFY(m_store->dataFileReadError().isEmpty());
    QCOMPARE(readSaved(m_home->dataFile()).items.size(), 3);
    // No file was set aside as unreadable.
    QCOMPARE(QDir(m_home->dataFolder()).entryList({ QStringLiteral("*unreadable*") }, QDir::Files), QStringList());
}

void TestSyncService::fileThatNeverDecodes_isCopiedAndReplacedAtOnce()
{
    startWith({ webFiche(QStringLiteral("a")) });
    QSignalSpy notices(m_sync.get(), &SyncService::noticeChanged);
    writeFile(m_home->dataFile(), "{ broken for good");
    // Without any change here to save, the folder still gets a readable file again.
    for (int i = 0; i < SyncService::kMaxAttempts && m_sync->notice().isEmpty(); ++i)
        check();
    QVERIFY(!m_store->hasUnsavedChanges());
    QCOMPARE(readSaved(m_home->dataFile()).items.size(), 1);
    const QStringList kept = QDir(m_home->dataFolder() + QStringLiteral("/AutoBackups"))
                                 .entryList({ QStringLiteral("VornData.illisible-*.json") }, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(
        readFile(m_home->dataFolder() + QStringLiteral("/AutoBackups/") + kept[0]), QByteArray("{ broken for good"));
    QCOMPARE(notices.size(), 1);
    QVERIFY(m_sync->notice().contains(kept[0]));
    m_sync->dismissNotice();
    QVERIFY(m_sync->notice().isEmpty());

    // A data file that goes (moved away by hand, or by an older Vorn elsewhere) is written again.
    QVERIFY(QFile::remove(m_home->dataFile()));
    check();
    QCOMPARE(readSaved(m_home->dataFile()).items.size(), 1);
    QVERIFY(m_sync->notice().contains(QStringLiteral("disparu")));
}

void TestSyncService::inPlaceWriter_slowOrStopped_losesNothing_data()
{
    QTest::addColumn<int>("piecesWritten");
    QTest::newRow("written whole, slowly") << 10;
    QTest::newRow("stopped half way") << 5;
}

void TestSyncService::inPlaceWriter_slowOrStopped_losesNothing()
{
    // An engine that writes the data file in place: it truncates it, then writes it in ten
    // pieces, each a while after the last, through the one open file.
    QFETCH(int, piecesWritten);
    const LinkItem ours = webFiche(QStringLiteral("d’ici"));
    startWith({ ours });
    m_sync->setDelay(40);
    SavedData there = readSaved(m_home->dataFile());
    there.items.append(webFiche(QStringLiteral("de là-bas")));
    const QByteArray whole = DataFileCodec::encode(there);
    constexpr int kPieces = 10;
    // Far longer than the tries would last without a change: 10 tries of 40 ms.
    constexpr int kPieceInterval = 150;

    QFile engine(m_home->dataFile());
    QVERIFY(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    engine.flush();
    int written = 0;
    QTimer pace;
    pace.setInterval(kPieceInterval);
    connect(&pace, &QTimer::timeout, this, [&] {
        const qsizetype from = whole.size() * written / kPieces;
        const qsizetype to = whole.size() * (written + 1) / kPieces;
        engine.write(whole.mid(from, to - from));
        engine.flush();
        if (++written == piecesWritten)
            pace.stop();
    });
    pace.start();
    // A change made here meanwhile waits for the file and is not lost.
    QTest::qWait(kPieceInterval / 2);
    m_store->addItem(webFiche(QStringLiteral("pendant l’écriture")));
    QTRY_VERIFY_WITH_TIMEOUT(!pace.isActive(), 20000);
    engine.close();
    // The folder ends with a readable data file, every fiche of this machine in it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_store->hasUnsavedChanges() && !m_sync->isChecking()
            && DataFileCodec::decode(readFile(m_home->dataFile()), nullptr).has_value(),
        20000);
    settle();
    const SavedData saved = readSaved(m_home->dataFile());
    QVERIFY(titled(saved.items, QStringLiteral("d’ici")));
    QVERIFY(titled(saved.items, QStringLiteral("pendant l’écriture")));
    QVERIFY(CollectionMerge::sameState(saved, m_store->collection().saved()));
    const QStringList kept = QDir(m_home->dataFolder() + QStringLiteral("/AutoBackups"))
                                 .entryList({ QStringLiteral("VornData.illisible-*.json") }, QDir::Files);
    if (piecesWritten == kPieces) {
        // Taken in once whole, never given up on while it was being written.
        QVERIFY(titled(saved.items, QStringLiteral("de là-bas")));
        QCOMPARE(kept, QStringList());
        QVERIFY(m_sync->notice().isEmpty());
    } else {
        // What could not be read is kept, as it was, and the window says so.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readFile(m_home->dataFolder() + QStringLiteral("/AutoBackups/") + kept[0]),
            whole.left(whole.size() * piecesWritten / kPieces));
        QVERIFY(m_sync->notice().contains(kept[0]));
    }
}

void TestSyncService::attachments_pointAtLocalCopiesAlsoArrivingLater()
{
    LinkItem item = webFiche(QStringLiteral("a"));
    item.attachments = {
        Attachment { QUuid::createUuid(), QStringLiteral("là.pdf"),
            QStringLiteral("/home/alice/.local/share/Vorn_Attachments/là.pdf") },
        Attachment { QUuid::createUuid(), QStringLiteral("tard.pdf"),
            QStringLiteral("/home/alice/.local/share/Vorn_Attachments/tard.pdf") },
    };
    SavedData there;
    there.categories = { fallbackCategory() };
    there.items = { item };
    QDir().mkpath(m_home->dataFolder());
    QDir().mkpath(m_home->attachmentsFolder());
    writeElsewhere(m_home->dataFile(), SavedData {}, there);
    writeFile(QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("là.pdf")), "pdf");
    startWith({});

    const QString local = QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("là.pdf"));
    const QString late = QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("tard.pdf"));
    QCOMPARE(m_store->item(item.id)->attachments[0].filePath, local);
    QCOMPARE(m_store->item(item.id)->attachments[1].filePath, item.attachments[1].filePath);
    // In memory only until the next save.
    QCOMPARE(readSaved(m_home->dataFile()).items[0].attachments[0].filePath, item.attachments[0].filePath);

    writeFile(late, "pdf");
    check();
    QCOMPARE(m_store->item(item.id)->attachments[1].filePath, late);
    m_store->toggleFavorite(item.id);
    settle();
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.items[0].attachments[0].filePath, local);
    QCOMPARE(saved.items[0].attachments[1].filePath, late);
}

void TestSyncService::deletionAgainstEdit_keepsTheFicheAndItsCopies_data()
{
    QTest::addColumn<bool>("deletedHere");
    QTest::newRow("deleted here, edited there") << true;
    QTest::newRow("edited here, deleted there") << false;
}

void TestSyncService::deletionAgainstEdit_keepsTheFicheAndItsCopies()
{
    QFETCH(bool, deletedHere);
    const LinkItem item = webFiche(QStringLiteral("avec pièce"));
    startWith({ item });
    QCOMPARE(m_store->attachFile(item.id, m_home->makeFile(QStringLiteral("doc.pdf"), "pdf")), QString());
    settle();
    const QString copy = m_store->item(item.id)->attachments[0].filePath;
    const QString trashed
        = QDir(m_home->dataFolder()).filePath(QStringLiteral("Vorn_Trash/%1/doc.pdf").arg(uuidText(item.id)));
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    if (deletedHere) {
        m_store->deleteItem(*m_store->item(item.id));
        settle();
        // Kept in the trash, which the engine carries, not deleted.
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(readFile(trashed), QByteArray("pdf"));
        there.items[0].title = QStringLiteral("éditée là-bas");
    } else {
        m_store->updateItem(item.id, QStringLiteral("éditée ici"), item.path, item.category, item.notes, item.kind);
        settle();
        // The other machine deleted it: the engine brings its trash along with its file.
        there.items.clear();
        QDir().mkpath(QFileInfo(trashed).path());
        QVERIFY(QFile::rename(copy, trashed));
    }
    writeElsewhere(m_home->dataFile(), read, there);

    check();
    const LinkItem *kept = m_store->item(item.id);
    QVERIFY(kept);
    QCOMPARE(kept->title, deletedHere ? QStringLiteral("éditée là-bas") : QStringLiteral("éditée ici"));
    QCOMPARE(readFile(kept->attachments[0].filePath), QByteArray("pdf"));
    QVERIFY(!QFileInfo::exists(trashed));
    const SavedData saved = readSaved(m_home->dataFile());
    QCOMPARE(saved.items.size(), 1);
    QVERIFY(saved.deleted.isEmpty());
}

void TestSyncService::trash_goesWithTheTombstone()
{
    SettableClock clock(Timestamp::fromReferenceSeconds(8.0e8));
    const LinkItem item = webFiche(QStringLiteral("avec pièce"));
    startWith({ item, webFiche(QStringLiteral("autre")) });
    m_store->setClock(clock);
    // Kept in the trash as long as the tombstone lasts.
    m_store->setTrashDays(Stamps::kTombstoneDays);
    QCOMPARE(m_store->attachFile(item.id, m_home->makeFile(QStringLiteral("doc.pdf"), "pdf")), QString());
    m_store->deleteItem(*m_store->item(item.id));
    settle();
    const QString trashed
        = QDir(m_home->dataFolder()).filePath(QStringLiteral("Vorn_Trash/%1/doc.pdf").arg(uuidText(item.id)));
    QVERIFY(QFileInfo::exists(trashed));
    QCOMPARE(readSaved(m_home->dataFile()).deleted.size(), 1);

    // A change a day short of the time keeps it; one after it lets both go.
    const LinkItem other = m_store->items()[0];
    clock.advance(std::chrono::hours(24 * 89));
    m_store->toggleFavorite(other.id);
    settle();
    QCOMPARE(readSaved(m_home->dataFile()).deleted.size(), 1);
    QVERIFY(QFileInfo::exists(trashed));
    clock.advance(std::chrono::hours(24 * 2));
    m_store->toggleFavorite(other.id);
    settle();
    QVERIFY(readSaved(m_home->dataFile()).deleted.isEmpty());
    QVERIFY(!QFileInfo::exists(trashed));
    QVERIFY(!QFileInfo::exists(QFileInfo(trashed).path()));
}

void TestSyncService::fileSystemNotice_bringsTheChangeIn()
{
    startWith({ webFiche(QStringLiteral("a")) });
    m_sync->setDelay(0);
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items.append(webFiche(QStringLiteral("b")));
    writeElsewhere(m_home->dataFile(), read, there);
    // The notice is the file system's, asynchronous.
    QTRY_COMPARE_WITH_TIMEOUT(m_store->items().size(), 2, 60000);
}

void TestSyncService::whileLoading_nothingIsTakenInUntilTheFichesAre()
{
    startWith({ webFiche(QStringLiteral("a")) });
    m_sync.reset();
    m_store.reset();
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items.append(webFiche(QStringLiteral("b")));
    writeElsewhere(m_home->dataFile(), read, there);
    const QByteArray written = readFile(m_home->dataFile());

    LoadGate gate;
    m_store = std::make_unique<LinkStore>(m_home->dataHome());
    const auto opened = gate.openOnExit();
    m_store->startLoading(gate.hold());
    m_sync = std::make_unique<SyncService>(*m_store);
    m_sync->setDelay(0);
    QSignalSpy received(m_store.get(), &LinkStore::changesReceived);
    // An empty store has nothing to merge the file with yet.
    check();
    QVERIFY(m_store->isLoading());
    QVERIFY(m_store->items().isEmpty());
    QCOMPARE(received.size(), 0);
    QCOMPARE(readFile(m_home->dataFile()), written);

    gate.open();
    m_store->finishLoading();
    QCOMPARE(m_store->items().size(), 2);
    // The check the end of the loading asks for finds the file as it was read.
    QCoreApplication::processEvents();
    QCOMPARE(received.size(), 0);
    QCOMPARE(readFile(m_home->dataFile()), written);
}

void TestSyncService::restartOnAFileLackingOurSaves_nextEditLosesNoneOfThem()
{
    // This machine saves an edit; while it is closed, the engine puts back an earlier version of
    // the file and that save survives only on the other machine. Started again, it edits the same
    // fiche: when its earlier save comes back, both edits are there.
    const QString id = QStringLiteral("oubli-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    const auto start = [&] {
        m_store = std::make_unique<LinkStore>(m_home->dataHome());
        m_store->setMachineId(id);
        m_store->load();
        m_sync = std::make_unique<SyncService>(*m_store);
        settle();
    };
    const auto retitle = [&](const QUuid &fiche, const QString &title) {
        const LinkItem item = *m_store->item(fiche);
        m_store->updateItem(fiche, title, item.path, item.category, item.notes, item.kind);
        settle();
    };
    start();
    m_store->addItem(webFiche(QStringLiteral("a")));
    m_store->addItem(webFiche(QStringLiteral("b")));
    settle();
    const QByteArray earlier = readFile(m_home->dataFile());
    const QUuid a = titled(m_store->items(), QStringLiteral("a"))->id;
    retitle(a, QStringLiteral("a d’abord"));
    const QByteArray saved = readFile(m_home->dataFile());
    m_sync.reset();
    m_store.reset();
    writeFile(m_home->dataFile(), earlier);

    start();
    QVERIFY(titled(m_store->items(), QStringLiteral("a")));
    retitle(a, QStringLiteral("a ensuite"));
    // The other machine's file, which holds the first edit, arrives.
    writeFile(m_home->dataFile(), saved);
    check();
    QVERIFY(bothKept(m_store->items(), a, QStringLiteral("a d’abord"), QStringLiteral("a ensuite")));
    QVERIFY(titled(m_store->items(), QStringLiteral("b")));
}

void TestSyncService::changeHeldForAFileInTransit_isWrittenBesideACopyThatAddsNothing()
{
    // The data file is half written (an engine writing in place): a change made here waits.
    // The file becomes whole, with another machine's addition, and the engine has left beside it
    // a conflict copy of an older state: both are merged in one check, and the change is written.
    startWith({ webFiche(QStringLiteral("a")) });
    const QByteArray older = readFile(m_home->dataFile());
    const SavedData read = readSaved(m_home->dataFile());
    writeFile(m_home->dataFile(), older.left(older.size() / 2));
    check();
    m_store->addItem(webFiche(QStringLiteral("pendant l’écriture")));
    settle();
    QVERIFY(m_store->hasUnsavedChanges());

    SavedData there = read;
    there.items.append(webFiche(QStringLiteral("de là-bas")));
    writeElsewhere(m_home->dataFile(), read, there);
    writeFile(
        QDir(m_home->dataFolder()).filePath(QStringLiteral("VornData.sync-conflict-20261219-101010-AAAAAAA.json")),
        older);
    check();
    QTRY_VERIFY(!m_store->hasUnsavedChanges() && !m_sync->isChecking());
    const SavedData onDisk = readSaved(m_home->dataFile());
    for (const QString &title :
        { QStringLiteral("a"), QStringLiteral("pendant l’écriture"), QStringLiteral("de là-bas") })
        QVERIFY2(titled(onDisk.items, title), qPrintable(title));
}

void TestSyncService::quitOnceAFileInTransitIsWhole_writesTheChangeThatWaited()
{
    // A change waits for a file written in place; the writing ends and Vorn quits before its
    // next look: the flush at quit takes the file in and writes the change, with nothing to ask.
    startWith({ webFiche(QStringLiteral("a")) });
    const SavedData read = readSaved(m_home->dataFile());
    SavedData there = read;
    there.items.append(webFiche(QStringLiteral("de là-bas")));
    const QByteArray whole = DataFileCodec::encode(changedOn(QStringLiteral("ailleurs"), read, there));
    writeFile(m_home->dataFile(), whole.left(whole.size() / 2));
    check();
    m_store->addItem(webFiche(QStringLiteral("avant de quitter")));
    settle();
    QVERIFY(m_store->hasUnsavedChanges());
    writeFile(m_home->dataFile(), whole);
    QVERIFY(m_store->flush());
    const SavedData onDisk = readSaved(m_home->dataFile());
    QVERIFY(titled(onDisk.items, QStringLiteral("avant de quitter")));
    QVERIFY(titled(onDisk.items, QStringLiteral("de là-bas")));
}

void TestSyncService::quitBeforeAVersionWrittenInPlaceIsSeen_leavesOurChangesInTheFile()
{
    // An engine writes over the data file in place with another machine's version, which lacks
    // a change saved here, and keeps no copy of what it wrote over; Vorn quits before its next
    // look. The flush at quit merges that version first: the file left holds both.
    startWith({ webFiche(QStringLiteral("a")) });
    const SavedData read = readSaved(m_home->dataFile());
    m_store->addItem(webFiche(QStringLiteral("d’ici")));
    settle();
    SavedData there = read;
    there.items.append(webFiche(QStringLiteral("de là-bas")));
    writeFile(m_home->dataFile(), DataFileCodec::encode(changedOn(QStringLiteral("ailleurs"), read, there)));
    QVERIFY(m_store->flush());
    const SavedData onDisk = readSaved(m_home->dataFile());
    QVERIFY(titled(onDisk.items, QStringLiteral("d’ici")));
    QVERIFY(titled(onDisk.items, QStringLiteral("de là-bas")));
}

VORN_GUILESS_TEST_MAIN(TestSyncService)
#include "tst_SyncService.moc"
