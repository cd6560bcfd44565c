/*
 * Moves the data folder between places on a real file tree and checks what stands in each place
 * afterwards. Every test starts from the state init() saves: two fiches, one with an attachment,
 * beside a backup history, a snapshot and a lock file. Each test then calls DataFolderMove::move()
 * with the store, the sync service, the new root and a callback whose result says whether the
 * choice of place was recorded. The file maps taken before and after are compared with the paths
 * the store holds, for a move to an empty place and back, for moves that must fail, and for a
 * place that has data already.
 */
#include "TestSupport.h"

#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"
#include "sync/DataFolderMove.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace
{

// Every file below a folder with its content.
QMap<QString, QByteArray> filesOf(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // A folder that is gone and one without files both give an empty map, so an isEmpty() check on
    // the result accepts either.
    if (!QFileInfo(folder).isDir())
        return files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to the folder, and QMap sorts them, so the maps of two different roots
        // can be compared directly.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

} // namespace

class TestDataFolderMove : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void move_copiesSwitchesAndRemovesThenMovesBack();
    void failure_leavesTheOldPlaceInUse_data();
    void failure_leavesTheOldPlaceInUse();
    void placeWithData_isJoined();

private:
    // Declared in the order they depend on each other: the store works in the home's folder and
    // the service is built on the store. cleanup() releases them the other way round.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<SyncService> m_sync;
    // The fiche that carries doc.pdf. It is looked up by id because its attachment path changes
    // with each move.
    QUuid m_withAttachment;
};

void TestDataFolderMove::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_store = std::make_unique<LinkStore>(m_home->dataHome());
    m_store->load();
    m_sync = std::make_unique<SyncService>(*m_store);
    const LinkItem item = webFiche(QStringLiteral("a"));
    m_withAttachment = item.id;
    m_store->addItem(item);
    m_store->addItem(webFiche(QStringLiteral("b")));
    // attachFile() answers with an error text, so empty means the file was attached.
    QVERIFY(m_store->attachFile(item.id, m_home->makeFile(QStringLiteral("doc.pdf"), "mon pdf")).isEmpty());
    writeFile(QDir(m_home->dataFolder()).filePath(QStringLiteral("BackupHistory.json")), "[]");
    QDir().mkpath(QDir(m_home->dataFolder()).filePath(QStringLiteral("AutoBackups")));
    writeFile(QDir(m_home->dataFolder()).filePath(QStringLiteral("AutoBackups/snapshot.json")), "{}");
    // The running program's lock is not data.
    writeFile(QDir(m_home->dataFolder()).filePath(QStringLiteral("VornData.lock")), "");
    // Everything must be on disk before a test reads the folder, otherwise its "before" picture
    // could lack the fiches or the attachment.
    QVERIFY(m_store->flush());
}

void TestDataFolderMove::cleanup()
{
    m_sync.reset();
    m_store.reset();
    m_home.reset();
}

void TestDataFolderMove::move_copiesSwitchesAndRemovesThenMovesBack()
{
    const QString oldRoot = m_home->dataHome();
    QMap<QString, QByteArray> before = filesOf(QDir(oldRoot).filePath(QStringLiteral("Vorn")));
    // The lock is not carried to the new place, so it must not be among the names expected there.
    before.remove(QStringLiteral("VornData.lock"));
    const QMap<QString, QByteArray> attachmentsBefore = filesOf(m_home->attachmentsFolder());
    const SavedData state = m_store->collection().saved();
    const QString synced = m_home->root() + QStringLiteral("/Sync");

    int recorded = 0;
    // The callback counts its calls and reports success, since ++recorded is 1 on the first call.
    // The count checked below shows that the choice is recorded exactly once.
    const DataFolderMove::Outcome outcome
        = DataFolderMove::move(*m_store, *m_sync, synced, [&] { return ++recorded > 0; });
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(recorded, 1);
    QVERIFY(!outcome.joined);
    QCOMPARE(m_store->folder().root(), synced);
    // The same names and layout, the same contents but for the attachment paths.
    QMap<QString, QByteArray> after = filesOf(synced + QStringLiteral("/Vorn"));
    // Only names are compared for the whole folder: the data file holds the attachment paths, so
    // its bytes differ after the move.
    QCOMPARE(after.keys(), before.keys());
    QCOMPARE(after.value(QStringLiteral("BackupHistory.json")), QByteArray("[]"));
    QCOMPARE(filesOf(synced + QStringLiteral("/Vorn_Attachments")), attachmentsBefore);
    const QString newCopy = synced + QStringLiteral("/Vorn_Attachments/doc.pdf");
    QCOMPARE(m_store->item(m_withAttachment)->attachments[0].filePath, newCopy);
    // Nothing live is left behind; the lock stays.
    QCOMPARE(filesOf(QDir(oldRoot).filePath(QStringLiteral("Vorn"))).keys(),
        QStringList { QStringLiteral("VornData.lock") });
    QVERIFY(filesOf(QDir(oldRoot).filePath(QStringLiteral("Vorn_Attachments"))).isEmpty());

    // A new start on the new place reads the same state.
    {
        // A second store reads from disk alone, which shows that the move wrote its result and did
        // not just change the open store. Its scope ends before the data moves back.
        LinkStore again(synced);
        again.load();
        QVERIFY(CollectionMerge::sameState(again.collection().saved(), state));
        QCOMPARE(again.item(m_withAttachment)->attachments[0].filePath, newCopy);
    }

    // And back to the default.
    const DataFolderMove::Outcome back = DataFolderMove::move(*m_store, *m_sync, oldRoot, [] { return true; });
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(filesOf(m_home->attachmentsFolder()), attachmentsBefore);
    QCOMPARE(m_store->item(m_withAttachment)->attachments[0].filePath,
        QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("doc.pdf")));
    QVERIFY(filesOf(synced + QStringLiteral("/Vorn")).isEmpty());
    QVERIFY(filesOf(synced + QStringLiteral("/Vorn_Attachments")).isEmpty());
}

void TestDataFolderMove::failure_leavesTheOldPlaceInUse_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("recordWorks");
    // The place itself is usable here; only the callback fails. The two other rows have a working
    // callback, so there the target alone must make the move fail.
    QTest::newRow("choice not kept") << QStringLiteral("Sync") << false;
    QTest::newRow("a file where the folder goes") << QStringLiteral("blocked") << true;
    // The target lies in the attachments folder that the move would copy from and then empty.
    QTest::newRow("inside the data") << QStringLiteral("data/Vorn_Attachments/inner") << true;
}

void TestDataFolderMove::failure_leavesTheOldPlaceInUse()
{
    QFETCH(QString, target);
    QFETCH(bool, recordWorks);
    const QString oldRoot = m_home->dataHome();
    // A file named Vorn where the new place's folder would go.
    QDir().mkpath(m_home->root() + QStringLiteral("/blocked"));
    // Made for every row, but only the "blocked" target meets it: a folder cannot be created where
    // a file has that name.
    writeFile(m_home->root() + QStringLiteral("/blocked/Vorn"), "not a folder");
    const QMap<QString, QByteArray> before = filesOf(QDir(oldRoot).filePath(QStringLiteral("Vorn")));
    const QMap<QString, QByteArray> attachmentsBefore = filesOf(m_home->attachmentsFolder());
    const QString attachmentPath = m_store->item(m_withAttachment)->attachments[0].filePath;
    const QString newRoot = m_home->root() + QLatin1Char('/') + target;

    const DataFolderMove::Outcome outcome
        = DataFolderMove::move(*m_store, *m_sync, newRoot, [&] { return recordWorks; });
    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(m_store->folder().root(), oldRoot);
    QCOMPARE(m_store->item(m_withAttachment)->attachments[0].filePath, attachmentPath);
    // Names are enough for the data folder, lock included this time, as nothing may come or go.
    // The attachments are compared with their contents.
    QCOMPARE(filesOf(QDir(oldRoot).filePath(QStringLiteral("Vorn"))).keys(), before.keys());
    QCOMPARE(filesOf(m_home->attachmentsFolder()), attachmentsBefore);
    QVERIFY(!QFileInfo::exists(newRoot + QStringLiteral("/Vorn/VornData.json")));
    QCOMPARE(m_store->unattachedCopies(), QStringList());
    QVERIFY(!QFileInfo::exists(newRoot + QStringLiteral("/Vorn_Attachments/doc.pdf")));
    // The store goes on saving where it was.
    m_store->addItem(webFiche(QStringLiteral("après")));
    QVERIFY(m_store->flush());
    // Two fiches from init() and the one just added make 3, read from the data file of the old
    // place.
    QCOMPARE(DataFileCodec::decode(readFile(m_home->dataFile()), nullptr)->items.size(), 3);
}

void TestDataFolderMove::placeWithData_isJoined()
{
    // Another machine's data, synchronised there already, with its own "doc.pdf".
    const QString synced = m_home->root() + QStringLiteral("/Sync");
    LinkItem theirs = webFiche(QStringLiteral("de l’autre machine"));
    // The path is one of the other machine's and has to be replaced by the local one when the data
    // is joined.
    theirs.attachments.append(Attachment {
        QUuid::createUuid(), QStringLiteral("doc.pdf"), QStringLiteral("/home/bob/Sync/Vorn_Attachments/doc.pdf") });
    SavedData there;
    there.categories = { fallbackCategory(), QStringLiteral("Là-bas") };
    there.items = { theirs };
    QDir().mkpath(synced + QStringLiteral("/Vorn"));
    QDir().mkpath(synced + QStringLiteral("/Vorn_Attachments"));
    writeFile(synced + QStringLiteral("/Vorn/VornData.json"), DataFileCodec::encode(there));
    writeFile(synced + QStringLiteral("/Vorn/BackupHistory.json"), "[\"theirs\"]");
    writeFile(synced + QStringLiteral("/Vorn_Attachments/doc.pdf"), "leur pdf");

    // Read before the move, because the data file is gone from the old place afterwards.
    const QByteArray ourFile = readFile(m_home->dataFile());
    const DataFolderMove::Outcome outcome = DataFolderMove::move(*m_store, *m_sync, synced, [] { return true; });
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QVERIFY(outcome.joined);
    // The old data file, merged, is kept with the new place's snapshots rather than left behind.
    QVERIFY(!QFileInfo::exists(m_home->dataFile()));
    QCOMPARE(QFileInfo(outcome.keptDataFile).absolutePath(), synced + QStringLiteral("/Vorn/AutoBackups"));
    QCOMPARE(readFile(outcome.keptDataFile), ourFile);
    const SavedData saved = *DataFileCodec::decode(readFile(synced + QStringLiteral("/Vorn/VornData.json")), nullptr);
    // Our two fiches and their one: the collections are merged, neither replaces the other.
    QCOMPARE(saved.items.size(), 3);
    QVERIFY(saved.categories.contains(QStringLiteral("Là-bas")));
    // Their files stay; ours is copied under a free name and recorded there.
    QCOMPARE(readFile(synced + QStringLiteral("/Vorn_Attachments/doc.pdf")), QByteArray("leur pdf"));
    // Our own history was "[]"; it must not overwrite the one already there.
    QCOMPARE(readFile(synced + QStringLiteral("/Vorn/BackupHistory.json")), QByteArray("[\"theirs\"]"));
    const QString ours = m_store->item(m_withAttachment)->attachments[0].filePath;
    // Both files are called doc.pdf but their contents differ, "mon pdf" against "leur pdf", so
    // ours becomes doc-1.pdf and its record follows.
    QCOMPARE(ours, synced + QStringLiteral("/Vorn_Attachments/doc-1.pdf"));
    QCOMPARE(readFile(ours), QByteArray("mon pdf"));
    // Their record points at the local copy of theirs.
    QCOMPARE(m_store->item(theirs.id)->attachments[0].filePath, synced + QStringLiteral("/Vorn_Attachments/doc.pdf"));
}

VORN_GUILESS_TEST_MAIN(TestDataFolderMove)
#include "tst_DataFolderMove.moc"
