/*
 * Tests backup export and restore end to end, with real archives and a store in an isolated home.
 * A test gets an archive by exporting the store, from ZipFixture or from the zip program, passes
 * it to restoreBackup(), then compares the store and the attachments folder with what should have
 * come back. Two rules recur: a restored attachment gets a file of its own inside the attachments
 * folder without replacing one already there, and a refused restore leaves the store as it was.
 * flush() comes before a look at the data file, so that pending saves are written.
 */
#include "TestSupport.h"
#include "ZipFixture.h"

#include "backups/BackupService.h"
#include "health/HealthCheck.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <clocale>
#include <memory>
#include <string>

using namespace TestSupport;

using Outcome = BackupWork::RestoreResult::Outcome;

namespace
{

// Builds an item with a new id on each call. The other fields depend only on the arguments, so a
// restored item can be compared with the one that was encoded.
LinkItem fiche(const QString &title, QList<Attachment> attachments = {})
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://example.org/") + title;
    item.category = QStringLiteral("Zoo");
    item.createdAt = Timestamp::fromReferenceSeconds(780000000.25);
    item.attachments = std::move(attachments);
    return item;
}

// Only describes an attachment: nothing is created on disk, so the path may belong to another
// machine. The file name is taken from the path, as "/x/a.txt" gives "a.txt".
Attachment record(const QString &path)
{
    return Attachment { QUuid::createUuid(), Paths::lastPathComponent(path), path };
}

} // namespace

// Qt Test runs init() and cleanup() around each data row as well, so no row sees the store or the
// files of the row before it.
class TestBackupRestore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void restore_ownExport_copiesUnderFreeNames();
    void restore_onAnotherMachine_keepsNames();
    void restore_dataForms_data();
    void restore_dataForms();
    void restore_archivesOfInfoZip_data();
    void restore_archivesOfInfoZip();
    void restore_namesFromOutside_onlyPlainFilesAreCopied();
    void restore_twoRecordsOneFile_getSeparateCopies();
    void restore_copyLeftOut_neverTakesAFileAnotherAttachmentNames_data();
    void restore_copyLeftOut_neverTakesAFileAnotherAttachmentNames();
    void exportThenRestore_eachAttachmentKeepsItsOwnCopy();
    void restore_badInput_changesNothing_data();
    void restore_badInput_changesNothing();
    void restore_copyFails_storeUnchanged();

private:
    // Puts the tests' own archives under the isolated root, outside the folders whose listings are
    // compared.
    QString path(const QString &relative) const { return m_home->root() + QLatin1Char('/') + relative; }
    // Includes hidden and system entries and sorts by name, so comparing with an exact list also
    // reveals a stray file or folder.
    QStringList listing(const QString &folder) const
    {
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    }
    // Exports a store holding three attached copies and the categories été, Zoo, abc.
    QString exportSample();

    // The service refers to the store and both use the home folder, so the order of declaration
    // gives the right order of destruction.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ConsoleCapture> m_console;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<BackupService> m_backups;
};

void TestBackupRestore::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_console = std::make_unique<ConsoleCapture>();
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    m_store->load();
    m_backups = std::make_unique<BackupService>(*m_store);
    // With automatic backups off, the backups made are the ones a test asks for.
    m_backups->setAutoBackupEnabled(false);
}

// Runs after a failed or skipped test too. The temporary folder is checked first, because its path
// comes from m_home, which is released at the end.
void TestBackupRestore::cleanup()
{
    // Whatever happened, no extraction folder stays behind.
    QCOMPARE(QDir(m_home->tempDir()).entryList({ QStringLiteral("VornImport-*") }, QDir::AllEntries | QDir::Hidden),
        QStringList());
    m_backups.reset();
    m_store.reset();
    m_console.reset();
    m_home.reset();
}

QString TestBackupRestore::exportSample()
{
    m_store->addCategory(QStringLiteral("été"));
    m_store->addCategory(QStringLiteral("Zoo"));
    m_store->addCategory(QStringLiteral("abc"));
    // A new store starts with the fallback category; removing it leaves the three names added
    // above as the whole list.
    m_store->deleteCategory(fallbackCategory());
    m_store->addItem(fiche(QStringLiteral("A")));
    const QUuid id = m_store->items().first().id;
    m_store->attachFile(id, m_home->makeFile(QStringLiteral("report.pdf"), "report"));
    // The three names cover the cases of numbering a copy: one extension, two dots, and no
    // extension at all.
    m_store->attachFile(id, m_home->makeFile(QStringLiteral("archive.tar.gz"), "archive"));
    m_store->attachFile(id, m_home->makeFile(QStringLiteral("notes"), "notes"));
    const QString destination = path(QStringLiteral("sample.vornbackup"));
    const BackupOutcome outcome = m_backups->exportBackupTo(destination);
    // The path is returned even when the export failed; the warning gives the cause, and the
    // caller's check of the restore then fails.
    if (!outcome.ok)
        qWarning() << outcome.error;
    return destination;
}

void TestBackupRestore::restore_ownExport_copiesUnderFreeNames()
{
    const QString archive = exportSample();
    // Taken after the export and before the changes below, these values are what the restore has
    // to bring back.
    const QList<LinkItem> exported = m_store->items();
    const std::optional<Timestamp> exportedAt = m_store->lastBackupDate();
    const QList<BackupLog> history = m_backups->backupHistory();
    // A successful export sets the store's last backup date.
    QVERIFY(exportedAt);
    // Changes after the export are undone by the restore.
    m_store->addItem(fiche(QStringLiteral("later")));
    m_store->addCategory(QStringLiteral("Plus tard"));
    // This later date must be replaced too; the check of restoredDate below would fail if it
    // survived.
    m_store->setLastBackupDate(Timestamp::now());

    const RestoreOutcome outcome = m_backups->restoreBackup(archive);

    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    // The restore's save is written, so the folder and the data file below are as it left them.
    QVERIFY(m_store->flush());
    QCOMPARE(m_store->items().size(), 1);
    LinkItem expected = exported.first();
    const QString folder = QFileInfo(m_home->attachmentsFolder()).absoluteFilePath();
    // The first copies still hold their names, so the restored ones get a number before the last
    // dot: "archive.tar.gz" gives "archive.tar-1.gz". A name without a dot gains one at the end,
    // so "notes" gives "notes-1.".
    const QStringList renamed { QStringLiteral("report-1.pdf"), QStringLiteral("archive.tar-1.gz"),
        QStringLiteral("notes-1.") };
    for (int i = 0; i < 3; ++i) {
        expected.attachments[i].fileName = renamed[i];
        expected.attachments[i].filePath = folder + QLatin1Char('/') + renamed[i];
        // Both paths exist at this point, so this compares the new copy with the one the export
        // was made from.
        QCOMPARE(readFile(expected.attachments[i].filePath), readFile(exported.first().attachments[i].filePath));
    }
    QCOMPARE(withoutStamp(m_store->items().first()), withoutStamp(expected));
    // The earlier copies stay where they were.
    QCOMPARE(listing(folder),
        (QStringList { QStringLiteral("archive.tar-1.gz"), QStringLiteral("archive.tar.gz"), QStringLiteral("notes"),
            QStringLiteral("notes-1."), QStringLiteral("report-1.pdf"), QStringLiteral("report.pdf") }));
    // Plain code-point order, not the locale order a fresh start gives.
    QCOMPARE(
        m_store->categories(), (QStringList { QStringLiteral("Zoo"), QStringLiteral("abc"), QStringLiteral("été") }));
    // The date written into the archive when it was made, just before the export finished.
    const std::optional<Timestamp> restoredDate = m_store->lastBackupDate();
    // The archive had to carry its date before the export could finish, so the restored date may
    // be slightly earlier than exportedAt. Sixty seconds leave room for a slow machine.
    QVERIFY(restoredDate && *restoredDate <= *exportedAt && *restoredDate > exportedAt->addSeconds(-60));
    // A restore neither adds an entry to the history nor brings back an older one.
    QCOMPARE(m_backups->backupHistory(), history);

    QString error;
    const auto saved = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QVERIFY2(saved, qPrintable(error));
    // The data file must match the store in full, including its record of deleted items.
    QCOMPARE(
        *saved, (SavedData { m_store->items(), m_store->categories(), restoredDate, m_store->collection().deleted() }));
}

void TestBackupRestore::restore_onAnotherMachine_keepsNames()
{
    const QString archive = exportSample();
    const QList<LinkItem> exported = m_store->items();
    // Without the attachments folder the names are free again, as on a machine that never held
    // these files.
    QVERIFY(QDir(m_home->attachmentsFolder()).removeRecursively());

    const RestoreOutcome outcome = m_backups->restoreBackup(archive);

    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    // Since no copy had to be renamed, the items match completely, file paths included, unlike in
    // the test above.
    QCOMPARE(m_store->items(), exported);
    for (const Attachment &a : m_store->items().first().attachments)
        QVERIFY(QFileInfo(a.filePath).isFile());
}

void TestBackupRestore::restore_dataForms_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QList<LinkItem>>("items");
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<bool>("hasDate");

    // Seven days are well past the three day limit, so a restore of this date must leave the
    // backup overdue.
    const Timestamp weekAgo = Timestamp::now().addSeconds(-7 * 86400);
    // A record whose file is not in the archive names the attachments folder (where it shows
    // as missing), never the path it had on the other machine.
    const QList<LinkItem> items { fiche(QStringLiteral("A"), { record(QStringLiteral("/other/machine/x.pdf")) }) };
    QList<LinkItem> restored = items;
    // Qt Test calls the _data function before init(), so the home folder of the row does not exist
    // yet. The placeholder is replaced in the test itself.
    restored[0].attachments[0].filePath = QStringLiteral("%ATTACHMENTS%/x.pdf");
    const QStringList categories { QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a") };
    // Encodes items, with the foreign path, and not restored: the change of path has to come from
    // the restore.
    const QByteArray saved = DataFileCodec::encode(SavedData { items, categories, weekAgo });
    // The categories go in as b, B, a and come back in code-point order: B is 66, a is 97 and b is
    // 98.
    QTest::newRow("SavedData, one level down, exported a week ago")
        << ZipFixture::build({ ZipFixture::folder("Top/"), ZipFixture::file("Top/VornData.json", saved) }) << restored
        << QStringList { QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b") } << true;

    // Takes the items array out of the encoded object, which gives the second accepted form of
    // data file: a plain array without categories or date.
    const QByteArray bare
        = QJsonDocument(QJsonDocument::fromJson(saved).object().value(QStringLiteral("items")).toArray())
              .toJson(QJsonDocument::Compact);
    // A user attached a file named VornData.json: the archive's data file is still the top one,
    // wherever the attachment's entry comes in the archive.
    const QByteArray emptyCollection = DataFileCodec::encode(SavedData { {}, { QStringLiteral("x") }, std::nullopt });
    // The attachment is itself a valid data file, with no items and the category x. Picking it by
    // mistake would therefore restore an empty store without any error.
    QTest::newRow("an attachment named VornData.json, listed first")
        << ZipFixture::build({ ZipFixture::file("Top/attachments/VornData.json", emptyCollection),
               ZipFixture::file("Top/VornData.json", saved) })
        << restored << QStringList { QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b") } << true;
    // A bare array carries no categories, so the restored list is the fallback category alone, and
    // no last backup date is set.
    QTest::newRow("bare array at the root, no folder at all")
        << ZipFixture::build({ ZipFixture::file("VornData.json", bare, 8) }) << restored
        << QStringList { fallbackCategory() } << false;
}

void TestBackupRestore::restore_dataForms()
{
    QFETCH(QByteArray, archive);
    QFETCH(QList<LinkItem>, items);
    QFETCH(QStringList, categories);
    QFETCH(bool, hasDate);
    // The loops go by reference, since the placeholder has to be replaced in the expected items
    // themselves.
    for (LinkItem &item : items) {
        for (Attachment &attachment : item.attachments)
            attachment.filePath.replace(QStringLiteral("%ATTACHMENTS%"), m_home->attachmentsFolder());
    }
    writeFile(path(QStringLiteral("a.vornbackup")), archive);

    const RestoreOutcome outcome = m_backups->restoreBackup(path(QStringLiteral("a.vornbackup")));

    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    // The attachment counts as restored although its file is absent: the record is kept and points
    // to where the file would be.
    QCOMPARE(withoutStamps(m_store->items()), items);
    QCOMPARE(m_store->categories(), categories);
    QCOMPARE(bool(m_store->lastBackupDate()), hasDate);
    // An archive a week old, or one without a date, leaves the backup overdue.
    QVERIFY(m_backups->isBackupOverdue());
}

void TestBackupRestore::restore_archivesOfInfoZip_data()
{
    QTest::addColumn<QString>("option");
    // With -0 zip stores the bytes as they are, with -6 it compresses them, so both kinds of entry
    // are read back.
    QTest::newRow("zip -r -0") << "-0";
    QTest::newRow("zip -r") << "-6";
}

void TestBackupRestore::restore_archivesOfInfoZip()
{
    QFETCH(QString, option);
    // The test needs an outside program, so without it the row is skipped and not failed.
    if (!ZipFixture::haveInfoZip())
        QSKIP("zip/unzip are not installed (scripts/install-deps)");
    const QList<LinkItem> items { fiche(
        QStringLiteral("A"), { record(QStringLiteral("/other/machine/rapport.pdf")) }) };
    const QString top = path(QStringLiteral("made/VornExport-ABC"));
    QVERIFY(QDir().mkpath(top + QStringLiteral("/attachments")));
    writeFile(top + QStringLiteral("/VornData.json"),
        DataFileCodec::encode(SavedData { items, { QStringLiteral("Zoo") }, {} }));
    // 8 bytes repeated 5000 times make 40000 bytes, text repetitive enough for the -6 row to
    // really compress it.
    const QByteArray content = QByteArray("rapport ").repeated(5000);
    writeFile(top + QStringLiteral("/attachments/rapport.pdf"), content);
    // zip runs inside "made" and is given a relative folder, so the entry names begin with
    // "VornExport-ABC/" and not with a path of this machine.
    const ZipFixture::Run zipped = ZipFixture::run(QStringLiteral("zip"),
        { QStringLiteral("-q"), QStringLiteral("-r"), option, path(QStringLiteral("peer.vornbackup")),
            QStringLiteral("VornExport-ABC") },
        path(QStringLiteral("made")));
    QVERIFY2(zipped.exitCode == 0, qPrintable(zipped.output));

    const RestoreOutcome outcome = m_backups->restoreBackup(path(QStringLiteral("peer.vornbackup")));

    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    QCOMPARE(m_store->items().size(), 1);
    const Attachment &restored = m_store->items().first().attachments.first();
    // The folder was empty of that name, so the file keeps it and the old path "/other/machine" is
    // gone.
    QCOMPARE(
        restored.filePath, QFileInfo(m_home->attachmentsFolder()).absoluteFilePath() + QStringLiteral("/rapport.pdf"));
    QCOMPARE(restored.fileName, QStringLiteral("rapport.pdf"));
    QCOMPARE(readFile(restored.filePath), content);
}

void TestBackupRestore::restore_namesFromOutside_onlyPlainFilesAreCopied()
{
    using namespace ZipFixture;
    // Record paths whose last component is no plain name, or names something other than a
    // file directly inside "attachments": none of them may be copied or fail the restore.
    const QList<Attachment> odd { record(QStringLiteral("/x/..")), record(QStringLiteral("/x/")),
        record(QStringLiteral("/x/sub")), record(QStringLiteral("/x/inner.txt")),
        record(QStringLiteral("C:\\x\\good.txt")) };
    // The odd records come first and the good one last, so the indexes of odd also fit the
    // restored list.
    QList<Attachment> all = odd;
    all.append(record(QStringLiteral("/x/good.txt")));
    const QList<LinkItem> items { fiche(QStringLiteral("A"), all) };
    // "sub" exists in the archive but is a folder, and "inner.txt" exists only one level down, so
    // neither is a file directly inside "attachments".
    write(path(QStringLiteral("odd.vornbackup")),
        { file("Top/VornData.json", DataFileCodec::encode(SavedData { items, { QStringLiteral("Zoo") }, {} })),
            folder("Top/attachments/"), file("Top/attachments/good.txt", "good"), folder("Top/attachments/sub/"),
            file("Top/attachments/sub/inner.txt", "inner") });

    const RestoreOutcome outcome = m_backups->restoreBackup(path(QStringLiteral("odd.vornbackup")));

    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    QCOMPARE(m_store->items().size(), 1);
    const QList<Attachment> &restored = m_store->items().first().attachments;
    // None of them points anywhere outside the attachments folder any more.
    QCOMPARE(restored.size(), odd.size() + 1);
    // Each odd record survives with its id and in its place, but its path now names an absent file
    // directly in the attachments folder.
    for (qsizetype i = 0; i < odd.size(); ++i) {
        QCOMPARE(restored.at(i).id, odd.at(i).id);
        QCOMPARE(QFileInfo(restored.at(i).filePath).absolutePath(), m_home->attachmentsFolder());
        QVERIFY(!QFileInfo::exists(restored.at(i).filePath));
    }
    QCOMPARE(restored.last().fileName, QStringLiteral("good.txt"));
    QCOMPARE(readFile(restored.last().filePath), QByteArray("good"));
    // Neither the folder "sub" nor "inner.txt" may appear here: just the one plain file is copied.
    QCOMPARE(listing(m_home->attachmentsFolder()), QStringList { QStringLiteral("good.txt") });
}

void TestBackupRestore::restore_twoRecordsOneFile_getSeparateCopies()
{
    using namespace ZipFixture;
    // The records came from different folders, but their paths end in the same name, and the
    // archive has a single entry for both.
    const QList<LinkItem> items { fiche(QStringLiteral("A"), { record(QStringLiteral("/x/same.txt")) }),
        fiche(QStringLiteral("B"), { record(QStringLiteral("/y/same.txt")) }) };
    write(path(QStringLiteral("two.vornbackup")),
        { file("Top/VornData.json", DataFileCodec::encode(SavedData { items, { QStringLiteral("Zoo") }, {} })),
            file("Top/attachments/same.txt", "shared") });

    const RestoreOutcome outcome = m_backups->restoreBackup(path(QStringLiteral("two.vornbackup")));

    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    const QString first = m_store->items().at(0).attachments.first().filePath;
    const QString second = m_store->items().at(1).attachments.first().filePath;
    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("same.txt"));
    // The first record takes the plain name; the second finds it in use and gets the next free
    // one.
    QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("same-1.txt"));
    QCOMPARE(readFile(second), QByteArray("shared"));
    // Changing one attachment's file in place leaves the other alone.
    QFile edit(first);
    // ReadWrite keeps the existing file and overwrites its bytes, so two names linked to the same
    // data would both change. "edited" is as long as "shared", so it replaces the whole content.
    QVERIFY(edit.open(QIODevice::ReadWrite));
    QCOMPARE(edit.write("edited"), qint64(6));
    edit.close();
    QCOMPARE(readFile(second), QByteArray("shared"));
}

void TestBackupRestore::restore_copyLeftOut_neverTakesAFileAnotherAttachmentNames_data()
{
    QTest::addColumn<QStringList>("outside"); // the names of copies outside the attachments folder
    QTest::addColumn<bool>("localCopy"); // a file of the first such name waits in the attachments folder
    QTest::addColumn<bool>("adopted"); // the first record left out is pointed at it
    // The name belongs to the copy of item A, which is restored from the archive. Pointing the
    // record at it would show A's document under another item, so it stays missing.
    QTest::newRow("the name of another fiche's copy")
        << QStringList { QStringLiteral("facture.pdf") } << false << false;
    // One record names the file and no other attachment claims it, so the file found here is taken
    // for its copy.
    QTest::newRow("a name of its own, with a copy here")
        << QStringList { QStringLiteral("carnet.txt") } << true << true;
    // Nothing tells which of the two records the file belongs to, so neither gets it and both stay
    // missing.
    QTest::newRow("a name two records left out share")
        << QStringList { QStringLiteral("carnet.txt"), QStringLiteral("carnet.txt") } << true << false;
}

// A record whose copy lay outside the attachments folder is left out of the export; at the
// restore it is pointed at the file of its name in the attachments folder only when no other
// attachment names that file. Otherwise it stays missing, and the health check lists it.
void TestBackupRestore::restore_copyLeftOut_neverTakesAFileAnotherAttachmentNames()
{
    QFETCH(QStringList, outside);
    QFETCH(bool, localCopy);
    QFETCH(bool, adopted);
    m_store->addItem(fiche(QStringLiteral("A")));
    const QUuid a = m_store->items().first().id;
    QVERIFY(m_store->attachFile(a, m_home->makeFile(QStringLiteral("facture.pdf"), "la facture de A")).isEmpty());
    QList<QUuid> leftOutIds;
    // Each copy lies in a numbered folder of its own, "ailleurs-0", "ailleurs-1", so that two of
    // them can share a file name.
    for (int i = 0; i < outside.size(); ++i) {
        const Attachment copy
            = record(m_home->makeFile(QStringLiteral("ailleurs-%1/").arg(i) + outside.at(i), "dehors"));
        leftOutIds.append(copy.id);
        m_store->addItem(fiche(QStringLiteral("B%1").arg(i), { copy }));
    }
    const QString archive = path(QStringLiteral("sortis.vornbackup"));
    const BackupOutcome exported = m_backups->exportBackupTo(archive);
    QVERIFY2(exported.ok, qPrintable(exported.error));
    // The export still succeeds and reports each copy it left out.
    QCOMPARE(exported.leftOut.size(), outside.size());
    // Written after the export, so this content cannot have come from the archive.
    if (localCopy)
        writeFile(QDir(m_home->attachmentsFolder()).filePath(outside.first()), "la copie d’ici");

    const RestoreOutcome outcome = m_backups->restoreBackup(archive);
    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));

    QHash<QString, QUuid> owners; // every file named, by one attachment only
    QSet<QUuid> missing;
    for (const LinkItem &item : m_store->items()) {
        for (const Attachment &attachment : item.attachments) {
            QVERIFY2(!owners.contains(attachment.filePath), qPrintable(attachment.filePath + QStringLiteral(" twice")));
            owners.insert(attachment.filePath, attachment.id);
            // Missing or not, an attachment must point directly into the attachments folder after
            // a restore.
            QCOMPARE(QFileInfo(attachment.filePath).absolutePath(), m_home->attachmentsFolder());
            if (!QFileInfo::exists(attachment.filePath))
                missing.insert(attachment.id);
        }
    }
    const Attachment &restoredA = m_store->item(a)->attachments.first();
    // The copy of A must hold its own content, whatever happened to the records that were left
    // out.
    QCOMPARE(readFile(restoredA.filePath), QByteArray("la facture de A"));
    const Health::Report report = Health::runLocalChecks(Health::Snapshot::of(*m_store));
    QSet<QUuid> listed;
    for (const Health::Finding &finding : report.findings) {
        if (finding.group == Health::Group::missingCopy)
            listed.insert(finding.attachmentId);
    }
    // The health check must list exactly the attachments whose file is absent, so a record left
    // without its copy is not hidden from the user.
    QCOMPARE(listed, missing);
    for (int i = 0; i < leftOutIds.size(); ++i) {
        // At most the first record left out can take the local file. In the row of two sharing a
        // name adopted is false, so both are expected to be missing.
        const bool takesLocal = adopted && i == 0;
        QCOMPARE(missing.contains(leftOutIds.at(i)), !takesLocal);
    }
    if (adopted) {
        const QString local = QDir(m_home->attachmentsFolder()).filePath(outside.first());
        // Being present is not enough: the path of the local file must belong to the first record
        // left out.
        QCOMPARE(owners.value(local), leftOutIds.first());
    }
}

void TestBackupRestore::exportThenRestore_eachAttachmentKeepsItsOwnCopy()
{
    // Two attachments sharing one copy's name go into the archive as "doc.pdf" and "doc-1.pdf";
    // each record must come back to its own entry, and every other record to its own file.
    const QString copy = m_home->attachmentsFolder() + QStringLiteral("/doc.pdf");
    // The folder is made by hand, because the copy is written directly and not through
    // attachFile().
    QDir().mkpath(m_home->attachmentsFolder());
    writeFile(copy, "le document");
    m_store->addItem(fiche(QStringLiteral("A"), { record(copy) }));
    m_store->addItem(fiche(QStringLiteral("B"), { record(copy) }));
    // Gives the first item a second attachment, so the two items differ in count, 2 and 1, and can
    // be told apart after the restore.
    m_store->attachFile(m_store->items().first().id, m_home->makeFile(QStringLiteral("autre.txt"), "autre"));
    const QString archive = path(QStringLiteral("round.vornbackup"));
    QVERIFY(m_backups->exportBackupTo(archive).ok);
    // Deletes the higher index first, so that index 0 still means the same item on the next line.
    m_store->deleteItem(m_store->items().at(1));
    m_store->deleteItem(m_store->items().at(0));
    // The copies go once the data file no longer names them.
    QVERIFY(m_store->flush());
    // The folder has to be empty before the restore, or files found afterwards could be the old
    // copies.
    QCOMPARE(listing(m_home->attachmentsFolder()), QStringList());

    const RestoreOutcome outcome = m_backups->restoreBackup(archive);

    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    QCOMPARE(m_store->items().size(), 2);
    const QList<Attachment> a = m_store->items().at(0).attachments;
    const QList<Attachment> b = m_store->items().at(1).attachments;
    QCOMPARE(a.size(), 2);
    QCOMPARE(b.size(), 1);
    QCOMPARE(readFile(a.at(0).filePath), QByteArray("le document"));
    QCOMPARE(readFile(a.at(1).filePath), QByteArray("autre"));
    QCOMPARE(readFile(b.at(0).filePath), QByteArray("le document"));
    // Equal content would also fit one shared file, so the paths must differ as well.
    QVERIFY(a.at(0).filePath != b.at(0).filePath);
    // Nothing was left in the folder, so the names are those of the archive entries, with no
    // further number added.
    QCOMPARE(listing(m_home->attachmentsFolder()),
        (QStringList { QStringLiteral("autre.txt"), QStringLiteral("doc-1.pdf"), QStringLiteral("doc.pdf") }));
}

void TestBackupRestore::restore_badInput_changesNothing_data()
{
    using namespace ZipFixture;
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("text"); // the error; empty: any description

    const Outcome failed = Outcome::failed;
    // Valid data with an item and a category the store does not have, so a restore that went ahead
    // by mistake would show in the comparisons.
    const QByteArray data
        = DataFileCodec::encode(SavedData { { fiche(QStringLiteral("New")) }, { QStringLiteral("X") }, {} });
    const Entry dataEntry = file("Top/VornData.json", data);
    const QByteArray good = build({ dataEntry, folder("Top/attachments/"), file("Top/attachments/a.txt", "a") });
    Entry badCrc = dataEntry;
    // The data itself stays valid and just the checksum is false, so the refusal can come from
    // nothing but the CRC check.
    badCrc.crc = 0xDEADBEEFu;
    Entry link = file("Top/attachments/link", "../../../escape");
    // In a Unix mode 0120000 marks a symbolic link and 0777 are its permissions; the content of
    // the entry is then the link's target.
    link.unixMode = 0120777u;

    // These bytes are a valid data file, but not packed in a zip, and a restore accepts archives
    // only.
    QTest::newRow("automatic snapshot (not a zip)") << data << failed << "";
    // A zip ends with a record of at least 22 bytes that leads to its list of entries, so cutting
    // 30 bytes removes that record.
    QTest::newRow("truncated archive") << good.left(good.size() - 30) << failed << "";
    QTest::newRow("CRC-32 mismatch") << build({ badCrc }) << failed << "";
    // In this row and the next three the data entry is good, so it is the second entry alone that
    // must cause the refusal of the whole archive.
    QTest::newRow("../ entry") << build({ dataEntry, file("../escape", "x") }) << failed << "";
    QTest::newRow("absolute entry") << build({ dataEntry, file("/tmp/vorn-restore-escape", "x") }) << failed << "";
    QTest::newRow("symbolic link entry") << build({ dataEntry, link }) << failed << "";
    QTest::newRow("backslash entry") << build({ dataEntry, file("..\\escape", "x") }) << failed << "";
    // The window names the missing file itself; the outcome carries no error text.
    QTest::newRow("no VornData.json") << build({ folder("Top/attachments/"), file("Top/attachments/a.txt", "a") })
                                      << Outcome::noDataFile << "";
    // An object is a broken data file of the usual form: its own error is the one to read.
    QString objectError;
    // Decoded here just for the error text, so the row expects the decoder's own message and need
    // not repeat its wording.
    DataFileCodec::decode(QByteArray(R"({"items":"none"})"), &objectError);
    QTest::newRow("data file of neither form")
        << build({ file("Top/VornData.json", R"({"items":"none"})") }) << failed << objectError;
    QString arrayError;
    // A JSON string is neither form; for anything but an object the expected error is that of the
    // array decoder.
    DataFileCodec::decodeItemArray(QByteArray(R"("texte")"), &arrayError);
    QTest::newRow("data file neither object nor array")
        << build({ file("Top/VornData.json", R"("texte")") }) << failed << arrayError;
    // The trailing slash makes the entry a folder: the name is found, so the outcome is failed and
    // not noDataFile.
    QTest::newRow("VornData.json is a folder") << build({ folder("Top/VornData.json/") }) << failed << "";
}

void TestBackupRestore::restore_badInput_changesNothing()
{
    QFETCH(QByteArray, archive);
    QFETCH(Outcome, outcome);
    QFETCH(QString, text);
    // The store gets an item, an attachment, a category and a date, so that each of them could be
    // seen to change.
    m_store->addItem(fiche(QStringLiteral("Kept")));
    m_store->attachFile(m_store->items().first().id, m_home->makeFile(QStringLiteral("kept.txt"), "kept"));
    m_store->addCategory(QStringLiteral("Kept"));
    m_store->setLastBackupDate(Timestamp::fromReferenceSeconds(800000000));
    const QList<LinkItem> items = m_store->items();
    const QStringList categories = m_store->categories();
    // Writes the pending save first; otherwise the bytes read next could be older than the store,
    // and the comparison at the end would fail without any fault of the restore.
    QVERIFY(m_store->flush());
    const QByteArray dataFile = readFile(m_home->dataFile());
    const QStringList attachments = listing(m_home->attachmentsFolder());
    // Taken before the restore, so an extraction folder left behind would show as a difference.
    const QStringList temp = listing(m_home->tempDir());
    writeFile(path(QStringLiteral("bad.vornbackup")), archive);
    m_console->clear();

    const RestoreOutcome refused = m_backups->restoreBackup(path(QStringLiteral("bad.vornbackup")));

    QCOMPARE(refused.outcome, outcome);
    // An empty text accepts any wording, but there must be one. The noDataFile row checks the
    // outcome alone.
    if (outcome == Outcome::failed && text.isEmpty())
        QVERIFY(!refused.error.isEmpty());
    else if (outcome == Outcome::failed)
        QCOMPARE(refused.error, text);
    // French from end to end: none of the English texts of libzip or of the C library.
    QStringList english { QStringLiteral("Not a zip archive"), QStringLiteral("CRC error"),
        QStringLiteral("Zip archive inconsistent"), QStringLiteral("Premature end of file"),
        QStringLiteral("Compressed data invalid"), QStringLiteral("Invalid argument"), QStringLiteral("Missing a"),
        QStringLiteral("Invalid value") };
    // The C library's texts in English, whatever this machine's locale: a French system may
    // rightly give its own French words for the same error.
#ifdef LC_MESSAGES
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    // The name of the current locale was copied into a std::string above, because a later
    // setlocale() call may overwrite the buffer it was returned in.
    std::setlocale(LC_MESSAGES, "C");
#endif
    // Collects the system's text for each error code from 1 to 133, to be searched for in the
    // error below.
    for (int code = 1; code < 134; ++code)
        english.append(qt_error_string(code));
#ifdef LC_MESSAGES
    // Put back before any check can leave the function, so that a failure does not carry the "C"
    // locale into the next row.
    std::setlocale(LC_MESSAGES, messages.c_str());
#endif
    for (const QString &words : std::as_const(english))
        QVERIFY2(!refused.error.contains(words), qPrintable(refused.error));
    // A refusal is reported through the outcome only, with nothing printed on the console.
    QVERIFY(m_console->lines().isEmpty());
    QCOMPARE(m_store->items(), items);
    QCOMPARE(m_store->categories(), categories);
    QCOMPARE(m_store->lastBackupDate(), std::optional(Timestamp::fromReferenceSeconds(800000000)));
    // Forces out a save the refused restore might have queued, so the data file is compared in its
    // final state.
    QVERIFY(m_store->flush());
    QCOMPARE(readFile(m_home->dataFile()), dataFile);
    QCOMPARE(listing(m_home->attachmentsFolder()), attachments);
    QCOMPARE(listing(m_home->tempDir()), temp);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/vorn-restore-escape")));
}

void TestBackupRestore::restore_copyFails_storeUnchanged()
{
    using namespace ZipFixture;
    // Archive and record are both good here, so the restore gets as far as copying before it
    // fails.
    const QList<LinkItem> items { fiche(QStringLiteral("A"), { record(QStringLiteral("/x/a.txt")) }) };
    write(path(QStringLiteral("a.vornbackup")),
        { file("Top/VornData.json", DataFileCodec::encode(SavedData { items, { QStringLiteral("Zoo") }, {} })),
            file("Top/attachments/a.txt", "a") });
    m_store->addItem(fiche(QStringLiteral("Kept")));
    const QList<LinkItem> before = m_store->items();
    // The attachments folder cannot exist: a file stands in its place.
    QVERIFY(QDir(m_home->attachmentsFolder()).removeRecursively());
    // A plain file with the folder's name keeps the folder from being created, so "a.txt" cannot
    // be copied.
    writeFile(m_home->attachmentsFolder(), "in the way");

    const RestoreOutcome refused = m_backups->restoreBackup(path(QStringLiteral("a.vornbackup")));

    QCOMPARE(refused.outcome, Outcome::failed);
    QVERIFY(!refused.error.isEmpty());
    // The items must not be replaced before the copies have succeeded, or the store would name
    // files that were never written.
    QCOMPARE(m_store->items(), before);
    QVERIFY(!m_store->lastBackupDate());
}

// Supplies main() for this class; the moc file included below is needed because the class with
// Q_OBJECT is defined in this .cpp.
VORN_GUILESS_TEST_MAIN(TestBackupRestore)
#include "tst_BackupRestore.moc"
