/*
 * Qt Test cases that drive LinkStore and BackupService against real files in a per-test home
 * folder, then check memory, disk bytes, console lines and signals. A typical test plants a data
 * file, builds a LinkStore on the application support folder, calls load(), makes a change and
 * calls flush() so that the result can be read back from disk. BackupService is built on an
 * already loaded store and shares its state, so restoring a snapshot shows up in the store.
 * Restarts are simulated by letting one store go out of scope and building another on the same
 * folder. Console captures and signal spies are set up just before the step they watch, so that
 * earlier output is not counted.
 */
#include "TestSupport.h"

#include "backups/BackupService.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace TestSupport;

namespace
{

// Hidden entries are listed too, so dot-prefixed temporary files count in the comparisons; the
// name order lets a test compare the result with a sorted list.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Each call draws a new id, so two items with the same title are still distinct. The title goes
// into the path unescaped.
LinkItem fiche(const QString &title, const QString &category = QStringLiteral("Sans catégorie"))
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://example.org/") + title;
    item.category = category;
    item.createdAt = Timestamp::now();
    return item;
}

} // namespace

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each test
// and around each data row. A slot ending in _data supplies the rows for the test of the same
// name.
class TestLinkStore : public QObject
{
    Q_OBJECT

private slots:
    // Every test and every data row starts from a new home, so files planted by one cannot reach
    // the next. Stores are locals of the test functions and are therefore destroyed before
    // cleanup() releases the home.
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void firstStart_initialStateAndNoFile();
    void load_assignsSavesOnceAndSortsCategoriesInMemory();
    void load_filledInIdsSurviveRestart();
    void load_emptyCategoriesStayEmpty();
    void load_rewritesOnlyAFileThatDiffers_data();
    void load_rewritesOnlyAFileThatDiffers();
    void unreadableFile_isKeptAsideBeforeFirstSave_data();
    void unreadableFile_isKeptAsideBeforeFirstSave();
    void unreadableFile_notMovedWithoutChange();
    void unreadableFile_offersNewestSnapshotThatDecodes();
    void start_removesLeftoversOfInterruptedSaves();
    void userFiles_surviveStartsSavesSnapshotsAndExports();
    void privateData_folderAndFileModes();
    void save_failureIsLoggedAndKeepsPreviousFile();
    void lastBackupDate_everyAssignmentSaves();
    void autoBackupSettings_everyAssignmentRestartsTimer();
    void signals_followEachChange();

private:
    // Held by pointer so that init() and cleanup() can create and destroy it around each run; it
    // is null outside them.
    std::unique_ptr<IsolatedHome> m_home;
};

// A missing data file is a normal start: one console line, the default category, and the folder
// created but left empty. The file first appears once a change has been flushed.
void TestLinkStore::firstStart_initialStateAndNoFile()
{
    // Must exist before load(), which prints the line counted below. The count of exactly one also
    // shows that building the BackupService prints nothing.
    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    QVERIFY(store.items().isEmpty());
    QCOMPARE(store.categories(), QStringList { QStringLiteral("Sans catégorie") });
    QVERIFY(!store.lastBackupDate());
    QVERIFY(backups.backupHistory().isEmpty());
    QVERIFY(backups.autoBackupEnabled());
    QCOMPARE(backups.autoBackupIntervalOption(), AutoBackupInterval::fifteenMinutes);
    QCOMPARE(console.lines().size(), 1);
    QVERIFY(console.contains(QStringLiteral("⚠️ Données absentes : ")));
    QVERIFY(QFileInfo(m_home->dataFolder()).isDir());
    QVERIFY(!QFileInfo::exists(m_home->dataFile()));
    QVERIFY(entriesOf(m_home->dataFolder()).isEmpty()); // nothing moved aside either

    store.addCategory(QStringLiteral("Travail"));
    QVERIFY(store.flush());
    QVERIFY(QFileInfo::exists(m_home->dataFile()));
}

void TestLinkStore::load_assignsSavesOnceAndSortsCategoriesInMemory()
{
    QDir().mkpath(m_home->dataFolder());
    // The item has neither id nor createdAt, so the loaded state differs from the file and has to
    // be saved. The date ends in .25, which a double holds exactly, so the equality check below
    // needs no tolerance.
    writeFile(m_home->dataFile(),
        R"({"items":[{"title":"a","path":"https:\/\/a","category":"Zoo"}],"categories":["Zoo","été","abc","Été"],)"
        R"("lastBackupDate":700000000.25})");
    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    QVERIFY(console.lines().isEmpty());
    QCOMPARE(store.items().size(), 1);
    QCOMPARE(store.lastBackupDate()->referenceSeconds(), 700000000.25);
    // Locale order in memory; the file keeps the stored order until the next change.
    QCOMPARE(store.categories(), (QStringList { "abc", "été", "Été", "Zoo" }));
    // Waits for the save caused by load(). That save must carry the filled-in id but still the
    // stored category order: Zoo, été, abc, Été.
    QVERIFY(store.flush());
    QString error;
    auto onDisk = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QVERIFY2(onDisk, qPrintable(error));
    QCOMPARE(onDisk->categories, (QStringList { "Zoo", "été", "abc", "Été" }));
    QCOMPARE(onDisk->items.first().id, store.items().first().id); // the load wrote the filled-in id

    // Any real change would do here: the save it causes takes the categories from memory, so the
    // sorted order now reaches the disk.
    store.toggleFavorite(store.items().first().id);
    QVERIFY(store.flush());
    onDisk = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QCOMPARE(onDisk->categories, store.categories());
}

// If a generated id stayed in memory only, each start would give the item a new one. Two stores in
// succession on the same file must agree on both id and creation date.
void TestLinkStore::load_filledInIdsSurviveRestart()
{
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), R"({"items":[{"title":"a","path":"\/nowhere","category":"c"}],"categories":[]})");
    QUuid id;
    Timestamp created;
    {
        // No flush() is called: the filled-in values must be on disk by the time this scope has
        // destroyed the store.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        id = store.items().first().id;
        created = store.items().first().createdAt;
    }
    LinkStore again(Paths::applicationSupportDirectory());
    again.load();
    QCOMPARE(again.items().first().id, id);
    QCOMPARE(again.items().first().createdAt, created);
    // The JSON gives no kind; it is derived from the path, and "/nowhere" yields a file.
    QCOMPARE(again.items().first().kind, LinkKind::file);
}

// An explicit empty list is respected. The default "Sans catégorie" belongs to a start without
// readable data, not to a file that lists no categories.
void TestLinkStore::load_emptyCategoriesStayEmpty()
{
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), R"({"items":[],"categories":[]})");
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    QVERIFY(store.categories().isEmpty());
}

void TestLinkStore::load_rewritesOnlyAFileThatDiffers_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("rewritten");
    LinkItem item = fiche(QStringLiteral("Été à Paris"));
    item.notes = QStringLiteral("<p>notes</p>");
    const SavedData state { { item }, { QStringLiteral("Sans catégorie") },
        Timestamp::fromReferenceSeconds(700000000.5) };
    // The reference bytes come from the codec itself, so the "as saved" row is by construction
    // what a store would write for this state.
    const QByteArray exact = DataFileCodec::encode(state);
    QTest::newRow("as saved") << exact << false;
    QByteArray withoutId = exact;
    // The key is removed together with its trailing comma, which keeps the JSON valid.
    const QByteArray idKey = "\"id\":\"" + uuidText(item.id).toUtf8() + "\",";
    // Without this check, a change in the encoding would make the replace below do nothing, and
    // the "missing id" row would silently become a second copy of "as saved".
    QVERIFY(withoutId.contains(idKey));
    withoutId.replace(idKey, "");
    QTest::newRow("missing id") << withoutId << true;
    // No string value in this state contains a comma, so only the layout changes: the decoded data
    // is equal, yet the bytes differ and the file must be rewritten.
    QTest::newRow("other spacing") << QByteArray(exact).replace(",", ", ") << true;
}

// A file holding exactly what the store would write is left alone at start-up; any other is
// rewritten as the store encodes it.
void TestLinkStore::load_rewritesOnlyAFileThatDiffers()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, rewritten);
    QDir().mkpath(m_home->dataFolder());
    // The file is dated three days back because the check below compares whole seconds; a rewrite
    // within the same second as the planting would otherwise go unnoticed.
    writeFile(m_home->dataFile(), content);
    {
        // The inner scope closes this handle before the first stat, so nothing but the store can
        // alter the file afterwards.
        QFile file(m_home->dataFile());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
    }
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(m_home->dataFile()).constData(), &before), 0);

    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    QCOMPARE(store.items().size(), 1);
    QVERIFY(store.flush());
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(m_home->dataFile()).constData(), &after), 0);
    // A replacement by rename gives a new inode, and a rewrite in place gives a new modification
    // time; either one counts as a rewrite.
    const bool changed = after.st_ino != before.st_ino || after.st_mtim.tv_sec != before.st_mtim.tv_sec;
    QCOMPARE(changed, rewritten);
    const QByteArray onDisk = readFile(m_home->dataFile());
    // The expected bytes are built from the items in memory, so in the "missing id" row they
    // include the id that load() generated.
    QCOMPARE(onDisk,
        DataFileCodec::encode(
            SavedData { store.items(), { QStringLiteral("Sans catégorie") }, store.lastBackupDate() }));
}

// Each row is content that the decoder must refuse. A zero-byte file counts as unreadable, not as
// an empty state, and two rows are valid JSON with the wrong shape: an unknown kind and an array
// at the top level. The last row is 8 << 20, or 8,388,608 bytes.
void TestLinkStore::unreadableFile_isKeptAsideBeforeFirstSave_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{ not json");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("NUL bytes") << QByteArray(1000, '\0');
    QTest::newRow("wrong kind") << QByteArray(
        R"({"items":[{"title":"t","path":"p","category":"c","kind":"URL"}],"categories":[]})");
    QTest::newRow("bare array") << QByteArray(R"([{"title":"t","path":"p","category":"c"}])");
    QTest::newRow("huge garbage") << QByteArray(8 << 20, 'x');
}

// Follows an unreadable file through its stages: load() leaves it in place and starts with the
// default state, an automatic backup is skipped, and the first real save renames it before writing
// the new file. The content is compared after each stage, since it may be the user's only copy.
void TestLinkStore::unreadableFile_isKeptAsideBeforeFirstSave()
{
    QFETCH(QByteArray, content);
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), content);
    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    QVERIFY(console.contains(QStringLiteral("⚠️ Données absentes : ")));
    QVERIFY(store.items().isEmpty());
    QCOMPARE(store.categories(), QStringList { QStringLiteral("Sans catégorie") });
    // This error text is what tells an unreadable file from a missing one; items and categories
    // look the same in both cases.
    QVERIFY(!store.dataFileReadError().isEmpty());
    QCOMPARE(readFile(m_home->dataFile()), content); // untouched by the start
    // A snapshot of the accidentally empty state would push a good one out of the ten kept.
    backups.performAutoBackup();
    QVERIFY(!QFileInfo::exists(m_home->dataFolder() + QStringLiteral("/AutoBackups")));
    QCOMPARE(readFile(m_home->dataFile()), content);

    // First change since the start, and so the first save: it must move the old file aside before
    // it writes.
    store.addItem(fiche(QStringLiteral("nouvelle")));
    QVERIFY(store.flush());
    const QStringList entries = entriesOf(m_home->dataFolder());
    // Exactly the new data file and the one moved aside; a leftover temporary file or a snapshot
    // folder would raise the count.
    QCOMPARE(entries.size(), 2);
    const QString aside = entries.at(0) == QLatin1String("VornData.json") ? entries.at(1) : entries.at(0);
    QVERIFY2(aside.startsWith(QLatin1String("VornData.json.unreadable-")), qPrintable(aside));
    QCOMPARE(readFile(m_home->dataFolder() + QLatin1Char('/') + aside), content);
    QVERIFY(console.contains(QStringLiteral("⚠️ Fichier de données illisible conservé sous : ")));
    QString error;
    QVERIFY(DataFileCodec::decode(readFile(m_home->dataFile()), &error));

    // Only the first save moves anything.
    store.addCategory(QStringLiteral("Autre"));
    QVERIFY(store.flush());
    QCOMPARE(entriesOf(m_home->dataFolder()).size(), 2);
}

// Starting and quitting without a change must leave the unreadable file under its own name, so
// that a later start can still read or report it. The store's destruction at the end of the scope
// must not write either.
void TestLinkStore::unreadableFile_notMovedWithoutChange()
{
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), "garbage");
    {
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        store.toggleFavorite(QUuid::createUuid()); // unknown id: nothing saved
    }
    QCOMPARE(entriesOf(m_home->dataFolder()), QStringList { QStringLiteral("VornData.json") });
    QCOMPARE(readFile(m_home->dataFile()), QByteArray("garbage"));
}

void TestLinkStore::unreadableFile_offersNewestSnapshotThatDecodes()
{
    const QString snapshots = m_home->dataFolder() + QStringLiteral("/AutoBackups/");
    QDir().mkpath(snapshots);
    // Names the file the way the service does. File names are checked in Unix seconds while
    // Timestamp counts from its own reference, hence the subtraction of kReferenceOffset.
    const auto snapshot = [&](double unixSeconds, const QByteArray &content) {
        writeFile(
            snapshots + autoBackupFileName(Timestamp::fromReferenceSeconds(unixSeconds - Timestamp::kReferenceOffset)),
            content);
    };
    const SavedData older { { fiche(QStringLiteral("a")) }, { QStringLiteral("Sans catégorie") }, std::nullopt };
    const SavedData newer { { fiche(QStringLiteral("b")), fiche(QStringLiteral("c")) },
        { QStringLiteral("Z"), QStringLiteral("A") }, std::nullopt };
    // Three dated candidates: 1700000200.0 is the newest but does not decode, so the search falls
    // back to 1700000100.5, which holds two items. The older one and the undated copy hold one
    // item each, so an item count of 2 identifies the right choice.
    snapshot(1700000000.0, DataFileCodec::encode(older));
    snapshot(1700000100.5, DataFileCodec::encode(newer));
    snapshot(1700000200.0, QByteArray(R"({"items":[)")); // newest, but torn
    writeFile(snapshots + QStringLiteral("AutoBackup-copie.vornbackup"), DataFileCodec::encode(older));
    writeFile(m_home->dataFile(), R"({"items":[{"title":"tronqué)");

    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    const std::optional<SnapshotInfo> offered = backups.newestReadableSnapshot();
    QVERIFY(offered);
    QCOMPARE(offered->itemCount, 2);
    QCOMPARE(offered->date.unixSeconds(), 1700000100.5);
    QString error;
    // Restoring replaces the store's state and clears its read error. The snapshot lists Z before
    // A, and the store holds them sorted, as after a load.
    QVERIFY2(backups.restoreSnapshot(offered->path, &error), qPrintable(error));
    QVERIFY(store.dataFileReadError().isEmpty());
    QCOMPARE(store.items().size(), 2);
    QCOMPARE(store.categories(), (QStringList { "A", "Z" }));
    QVERIFY(store.flush());
    // The unreadable file was moved aside, whole, before the restored state was written.
    QStringList aside = entriesOf(m_home->dataFolder()).filter(QStringLiteral("unreadable"));
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(m_home->dataFolder() + QLatin1Char('/') + aside.first()),
        QByteArray(R"({"items":[{"title":"tronqué)"));
    QCOMPARE(DataFileCodec::decode(readFile(m_home->dataFile()), &error)->items.size(), 2);

    // Restoring the torn snapshot must fail without touching the store, which keeps its two items.
    QVERIFY(!backups.restoreSnapshot(
        snapshots + autoBackupFileName(Timestamp::fromReferenceSeconds(1700000200.0 - Timestamp::kReferenceOffset)),
        &error));
    QCOMPARE(store.items().size(), 2);
}

// Only names of the exact temporary form are removed at start: a dot, the target's name,
// ".vorn-tmp-" and eight uppercase hexadecimal digits.
void TestLinkStore::start_removesLeftoversOfInterruptedSaves()
{
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), R"({"items":[],"categories":["A"]})");
    // These two match that form. The list below holds near misses: lowercase digits, seven digits
    // instead of eight, and no leading dot.
    writeFile(m_home->dataFolder() + QStringLiteral("/.VornData.json.vorn-tmp-0A1B2C3D"), "torn");
    writeFile(m_home->dataFolder() + QStringLiteral("/.BackupHistory.json.vorn-tmp-FFFFFFFF"), "torn");
    // The user's own copies, whatever their names look like, are never touched.
    const QStringList own { "VornData.json.bak", "VornData.json.backup", "VornData.json.avant2",
        "BackupHistory.json.ancien", "VornData.json.aB3xYz", ".VornData.json.vorn-tmp-0a1b2c3d",
        ".VornData.json.vorn-tmp-0A1B2C3", "VornData.json.vorn-tmp-0A1B2C3D",
        "VornData.json.unreadable-20260101-000000" };
    for (const QString &name : own)
        writeFile(m_home->dataFolder() + QLatin1Char('/') + name, "user's own file");
    QDir().mkpath(m_home->attachmentsFolder());
    // Removed as well, although no rapport.pdf exists beside it: in the attachments folder the
    // target name is not fixed.
    writeFile(m_home->attachmentsFolder() + QStringLiteral("/.rapport.pdf.vorn-tmp-12345678"), "torn copy");
    writeFile(m_home->attachmentsFolder() + QStringLiteral("/rapport.pdf.Ab12Cd"), "user's file");
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    // Built before the listing is checked, so the folder is examined after both the store and the
    // service have started.
    BackupService backups(store);
    QStringList expected = own;
    expected.append(QStringLiteral("VornData.json"));
    // entriesOf() returns names in sorted order, so the expected list has to be sorted too.
    expected.sort();
    QCOMPARE(entriesOf(m_home->dataFolder()), expected);
    QCOMPARE(entriesOf(m_home->attachmentsFolder()), QStringList { QStringLiteral("rapport.pdf.Ab12Cd") });
    QCOMPARE(store.categories(), QStringList { QStringLiteral("A") });
}

void TestLinkStore::userFiles_surviveStartsSavesSnapshotsAndExports()
{
    // Hand-made safety copies beside every file Vorn writes, named as users name them.
    const QString exports = m_home->root() + QStringLiteral("/Documents");
    const QString snapshots = m_home->dataFolder() + QStringLiteral("/AutoBackups");
    QDir().mkpath(exports);
    QDir().mkpath(snapshots);
    const QStringList files {
        m_home->dataFolder() + QStringLiteral("/VornData.json.backup"),
        m_home->dataFolder() + QStringLiteral("/VornData.json.avant2"),
        m_home->dataFolder() + QStringLiteral("/BackupHistory.json.ancien"),
        m_home->dataFolder() + QStringLiteral("/.VornData.json.swp"),
        snapshots + QStringLiteral("/AutoBackup-copie.vornbackup"),
        snapshots + QStringLiteral("/AutoBackup-1700000000.0.vornbackup.garde"),
        snapshots + QStringLiteral("/AutoBackup-1700000000.vornbackup"),
        exports + QStringLiteral("/Sauvegarde.vornbackup.Ab12Cd"),
        exports + QStringLiteral("/.Sauvegarde.vornbackup.partial"),
        exports + QStringLiteral("/Sauvegarde.vornbackup.ancienne"),
    };
    // Each file contains its own path, so a file that was overwritten, or swapped with another
    // one, fails the comparison at the end.
    for (const QString &file : files)
        writeFile(file, file.toUtf8());
    // A hundred rounds go far beyond the ten snapshots kept, so old ones are pruned many times
    // while the user's files sit in the same folder. Each round is a complete start and stop, with
    // a save, a snapshot and an export over the previous one.
    for (int round = 0; round < 100; ++round) {
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        BackupService backups(store);
        store.addItem(fiche(QStringLiteral("fiche %1").arg(round)));
        backups.performAutoBackup();
        QVERIFY(backups.exportBackupTo(exports + QStringLiteral("/Sauvegarde.vornbackup")).ok);
    }
    for (const QString &file : files)
        QCOMPARE(readFile(file), file.toUtf8());
    // Ten snapshots of Vorn's own, beside the user's three.
    QCOMPARE(QDir(snapshots).entryList(QDir::Files).size(), 13);
}

void TestLinkStore::privateData_folderAndFileModes()
{
    // QFileInfo::permissions() also reports what the current user may do; the mask drops those
    // bits and keeps the owner, group and other bits that the test compares.
    const auto mode = [](const QString &path) {
        const QFileInfo info(path);
        return int(info.permissions()
            & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    };
    // The two expected modes are 0700 for folders and 0600 for files.
    const int folder = int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const int file = int(QFile::ReadOwner | QFile::WriteOwner);
    {
        // The scope ends before the modes are read, so that files written as late as the store's
        // destruction are included.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        BackupService backups(store);
        store.addItem(fiche(QStringLiteral("a")));
        store.attachFile(store.items().first().id, m_home->makeFile(QStringLiteral("public.txt")));
        backups.performAutoBackup();
    }
    const QString snapshots = m_home->dataFolder() + QStringLiteral("/AutoBackups");
    QCOMPARE(mode(m_home->dataFolder()), folder);
    QCOMPARE(mode(m_home->attachmentsFolder()), folder);
    QCOMPARE(mode(snapshots), folder);
    QCOMPARE(mode(m_home->dataFile()), file);
    QCOMPARE(mode(m_home->dataFolder() + QStringLiteral("/BackupHistory.json")), file);
    QCOMPARE(mode(m_home->attachmentsFolder() + QStringLiteral("/public.txt")), file);
    QCOMPARE(mode(snapshots + QLatin1Char('/') + QDir(snapshots).entryList(QDir::Files).first()), file);

    // What the user set stays: a folder opened to the group, a data file made readable to all.
    const int shared = folder | int(QFile::ReadGroup | QFile::ExeGroup);
    QVERIFY(QFile::setPermissions(m_home->dataFolder(), QFile::Permissions(shared)));
    QVERIFY(QFile::setPermissions(m_home->dataFile(), QFile::Permissions(file | int(QFile::ReadOther))));
    {
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        // Forces a rewrite of the data file. The new file must take over the 0604 of the old one,
        // and the start must not put the folder back to 0700.
        store.addItem(fiche(QStringLiteral("b")));
    }
    QCOMPARE(mode(m_home->dataFolder()), shared);
    QCOMPARE(mode(m_home->dataFile()), file | int(QFile::ReadOther));
}

// After a failed write the change stays in memory and is still marked as unsaved, one signal is
// sent, and no temporary file is left behind.
void TestLinkStore::save_failureIsLoggedAndKeepsPreviousFile()
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    store.addCategory(QStringLiteral("Avant"));
    QVERIFY(store.flush());
    // A folder in the way of the temporary file's rename makes the write fail.
    QVERIFY(QFile::remove(m_home->dataFile()));
    QVERIFY(QDir().mkpath(m_home->dataFile()));
    // Created after the successful flush above, so the count covers the failing save alone.
    QSignalSpy failed(&store, &LinkStore::saveFailed);
    ConsoleCapture console;
    store.addCategory(QStringLiteral("Après"));
    QVERIFY(!store.flush());
    QCOMPARE(failed.count(), 1);
    QVERIFY(store.hasUnsavedChanges());
    QVERIFY(console.contains(QStringLiteral("❌ Erreur save: ")));
    QVERIFY(store.categories().contains(QStringLiteral("Après"))); // memory keeps the change
    QVERIFY(QFileInfo(m_home->dataFile()).isDir());
    for (const QString &entry : entriesOf(m_home->dataFolder()))
        QVERIFY2(!SafeFile::isLeftoverOf(QStringLiteral("VornData.json"), entry), qPrintable(entry));
}

// Assigning a date saves even when the value is unchanged.
void TestLinkStore::lastBackupDate_everyAssignmentSaves()
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    const Timestamp date = Timestamp::fromReferenceSeconds(123.5);
    store.setLastBackupDate(date);
    QVERIFY(store.flush());
    // With the file gone, its return after the second assignment proves that a write took place;
    // comparing contents could not show it, since they would be equal.
    QVERIFY(QFile::remove(m_home->dataFile()));
    store.setLastBackupDate(date); // same value: still written
    QVERIFY(store.flush());
    QString error;
    const auto onDisk = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QVERIFY2(onDisk, qPrintable(error));
    QCOMPARE(onDisk->lastBackupDate, std::optional<Timestamp>(date));
    store.setLastBackupDate(std::nullopt);
    QVERIFY(store.flush());
    // A cleared date is left out of the JSON entirely; the key itself must be absent.
    QVERIFY(!readFile(m_home->dataFile()).contains("lastBackupDate"));
}

// The timer is observed through its interval in milliseconds: 900 * 1000 is the default of fifteen
// minutes, and -1 means that no timer is running.
void TestLinkStore::autoBackupSettings_everyAssignmentRestartsTimer()
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    QCOMPARE(backups.autoBackupTimerInterval(), 900 * 1000);
    backups.setAutoBackupIntervalOption(AutoBackupInterval::fiveMinutes);
    QCOMPARE(backups.autoBackupTimerInterval(), 300 * 1000);
    backups.setAutoBackupEnabled(false);
    QCOMPARE(backups.autoBackupTimerInterval(), -1);
    backups.setAutoBackupIntervalOption(AutoBackupInterval::oneDay); // chosen while off: no timer
    QCOMPARE(backups.autoBackupTimerInterval(), -1);
    // The option chosen while the timer was off has been remembered: enabling starts at one day,
    // 86,400,000 ms, which still fits in a 32-bit int.
    backups.setAutoBackupEnabled(true);
    QCOMPARE(backups.autoBackupTimerInterval(), 86400 * 1000);
}

void TestLinkStore::signals_followEachChange()
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    // The spies are attached after load() and the service's construction, so each count starts at
    // zero and reflects only the calls below.
    QSignalSpy items(&store, &LinkStore::itemsChanged);
    QSignalSpy categories(&store, &LinkStore::categoriesChanged);
    QSignalSpy last(&store, &LinkStore::lastBackupDateChanged);
    QSignalSpy enabled(&backups, &BackupService::autoBackupEnabledChanged);
    const LinkItem item = fiche(QStringLiteral("x"));
    store.addItem(item);
    QCOMPARE(items.count(), 1);
    // The stored item is passed through withoutStamp() first, because it is not expected to equal
    // the added one as it stands.
    QCOMPARE(withoutStamp(store.items().first()), item);
    store.addCategory(QStringLiteral("C"));
    QCOMPARE(categories.count(), 1);
    store.setLastBackupDate(Timestamp::now());
    QCOMPARE(last.count(), 1);
    // Automatic backup is already on by default, so this shows that the signal is sent on
    // assignment, not only when the value changes.
    backups.setAutoBackupEnabled(true);
    QCOMPARE(enabled.count(), 1);
}

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class definition.
VORN_GUILESS_TEST_MAIN(TestLinkStore)
#include "tst_LinkStore.moc"
