/*
 * Checks exporting a backup to a file the user chose: the archive's layout and bytes, the renaming
 * of entries, the record of a success, and what stays untouched after a failure. init builds a
 * store and a service in an isolated home, tests add records whose copies lie in the attachments
 * folder, and the export is run through exportBackupTo or, to act in the middle of it, through
 * BackupWork::writeArchive. The result is read back in two ways: readArchive extracts it as a
 * restore would, and rawEntries parses the headers itself, so an error shared by writer and reader
 * can still show.
 */
#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "ZipFixture.h"

#include "backups/BackupService.h"
#include "backups/BackupWork.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace TestSupport;

namespace
{

// The whole match includes the slash and the capture does not, so a caller can cut the prefix by
// the match's length and keep the bare folder name. Lower-case hexadecimal digits do not match.
const QRegularExpression kTopFolder(
    QStringLiteral("^(VornExport-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})/"));

// The creation time has a half second, so the comparison of decoded records also checks that
// fractions survive the data file.
LinkItem fiche(const QString &title, QList<Attachment> attachments = {})
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://example.org/") + title;
    item.category = fallbackCategory();
    item.createdAt = Timestamp::fromReferenceSeconds(790000000.5);
    item.attachments = std::move(attachments);
    return item;
}

// Builds the record alone and does not look at the disk, which lets a test name a file that is
// missing or lies outside the attachments folder.
Attachment attachment(const QString &path)
{
    return Attachment { QUuid::createUuid(), QFileInfo(path).fileName(), path };
}

// The map sorts entries by name, so comparisons of its keys say nothing of their order in the
// archive; capitals come first, which puts VornData.json before attachments/. The methods keep the
// archive's order.
struct Archive {
    QString top; // the top folder's name
    QMap<QString, QByteArray> contents; // entry name below the top folder -> bytes ("" for folders)
    QList<quint16> methods;
};

// Reads an archive back through an extraction, the way a restore sees it.
Archive readArchive(const QString &path, const QString &scratch)
{
    // On a failure the reason is printed and top stays empty, so a test that checks top for
    // content notices it.
    Archive result;
    ZipArchive zip;
    QString error;
    if (!zip.open(path, &error)) {
        qWarning() << error;
        return result;
    }
    QStringList names;
    for (const ZipArchive::Entry &entry : zip.entries()) {
        names.append(entry.name);
        result.methods.append(entry.method);
    }
    QDir().mkpath(scratch);
    if (!zip.extractAll(scratch, &error)) {
        qWarning() << error;
        return result;
    }
    for (const QString &name : std::as_const(names)) {
        const QRegularExpressionMatch m = kTopFolder.match(name);
        if (!m.hasMatch()) {
            // A stray entry is kept under a marked name rather than dropped, so a comparison of
            // the keys fails and shows it.
            result.contents.insert(QStringLiteral("<outside the top folder> ") + name, {});
            continue;
        }
        result.top = m.captured(1);
        // Cuts the top folder with its slash, so "VornExport-.../attachments/a.txt" becomes
        // "attachments/a.txt".
        const QString rel = name.mid(m.capturedLength(0));
        result.contents.insert(
            rel, name.endsWith(QLatin1Char('/')) ? QByteArray() : readFile(scratch + QLatin1Char('/') + name));
    }
    return result;
}

// One entry of an archive as its bytes say it: the central record and the local header, with
// the entry's offset left out, and the stored bytes.
struct RawEntry {
    QString name;
    QByteArray central; // from "version made by" to the external attributes, then the extra field
    QByteArray local; // from "version needed" to the extra field's length, then the extra field
    QByteArray stored;
    // Read as one little-endian number, the time is the low 16 bits and the date the high 16, so a
    // later moment gives a larger number.
    quint32 dosTime = 0; // time and date, as stored in both headers

    // Compares each field, and a field added to the struct joins the comparison by itself.
    bool operator==(const RawEntry &) const = default;
};

// Reads the central directory of a small archive (no ZIP64), with nothing of libzip.
QList<RawEntry> rawEntries(const QString &path)
{
    const QByteArray zip = readFile(path);
    // ZIP stores its numbers in little-endian order on any machine, and at offsets that need not
    // be aligned, which qFromLittleEndian allows.
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    // The end record is sought from the back, because the uncompressed bytes of a stored file
    // could contain the same four bytes earlier on.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return {};
    QList<RawEntry> entries;
    // In the end record, offset 16 holds where the central directory starts and offset 10 how many
    // entries it has.
    qsizetype at = u32(end + 16);
    for (int i = 0; i < u16(end + 10); ++i) {
        // Each central record starts with this signature. A mismatch means the walk has lost its
        // place, and the empty list then fails the callers' count.
        if (u32(at) != 0x02014b50)
            return {};
        RawEntry entry;
        const quint16 nameLength = u16(at + 28);
        const quint16 extraLength = u16(at + 30);
        const quint16 commentLength = u16(at + 32);
        entry.name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        entry.dosTime = u32(at + 12);
        // Everything but the time (compared on its own) and the local header's offset.
        entry.central = zip.mid(at + 4, 8) + zip.mid(at + 16, 26) + zip.mid(at + 46 + nameLength, extraLength);
        const qsizetype local = u32(at + 42);
        // The local header has its own name and extra lengths, and its extra field may differ from
        // the central one, so both are read again here.
        const quint16 localName = u16(local + 26);
        const quint16 localExtra = u16(local + 28);
        // Both headers must give the same time, which lets the struct hold a single value.
        if (u32(local + 10) != entry.dosTime)
            return {};
        // Bytes 4 to 9 and 14 to 29 of the local header, around the time at 10 to 13, and then the
        // extra field after the name.
        entry.local = zip.mid(local + 4, 6) + zip.mid(local + 14, 16) + zip.mid(local + 30 + localName, localExtra);
        // The data follows the 30 fixed bytes, the name and the extra field; its length is the
        // compressed size in the central record.
        entry.stored = zip.mid(local + 30 + localName + localExtra, u32(at + 20));
        entries.append(entry);
        // The next record follows the 46 fixed bytes and the three variable fields: a 12-byte name
        // with no extra field and no comment moves on by 58.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

} // namespace

// Each test and each data row gets a new home, store and service from init, so history sizes and
// folder listings start from nothing.
class TestBackupExport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void export_writesTheArchiveLayout();
    void export_withoutFiches_holdsDataFileAndFolderEntry();
    void export_again_replacesWithNewTopFolder();
    void export_storesEachEntryAsTheCopyOnDisk();
    void export_copyChangedWhileWritten_fails_data();
    void export_copyChangedWhileWritten_fails();
    void exportBackup_asksThroughPanel_data();
    void exportBackup_asksThroughPanel();
    void export_failure_keepsEverythingAsItWas_data();
    void export_failure_keepsEverythingAsItWas();

private:
    // Looks for folders as well as files, hidden ones included, under the name prefix of an
    // export's top folder.
    QStringList leftoversInTemp() const
    {
        return QDir(m_home->tempDir()).entryList({ QStringLiteral("VornExport-*") }, QDir::AllEntries | QDir::Hidden);
    }

    // A file directly in the attachments folder, as attaching makes one.
    QString copy(const QString &name, const QByteArray &content) const
    {
        const QString path = m_home->attachmentsFolder() + QLatin1Char('/') + name;
        // Made here because a test may place a copy before anything else has created the
        // attachments folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, content);
        return path;
    }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ConsoleCapture> m_console;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<BackupService> m_backups;
};

void TestBackupExport::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_console = std::make_unique<ConsoleCapture>();
    m_prompter = std::make_unique<ScriptedPrompter>();
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    m_store->load();
    m_backups = std::make_unique<BackupService>(*m_store);
    // Switched off so that no automatic snapshot can add to the history or change the last backup
    // date.
    m_backups->setAutoBackupEnabled(false);
    m_console->clear();
}

void TestBackupExport::cleanup()
{
    // Asked while the prompter still exists: an answer that was prepared but never used means a
    // panel was not shown.
    QVERIFY(m_prompter->allAnswered());
    // The service is destroyed before the store it was built on, and the home last, once nothing
    // uses its files.
    m_backups.reset();
    m_store.reset();
    m_prompter.reset();
    m_console.reset();
    m_home.reset();
}

void TestBackupExport::export_writesTheArchiveLayout()
{
    // Two fiches name one copy, as a hand-edited file can have it; one copy was deleted by
    // hand; one record names a file of the user's outside the attachments folder.
    const QString first = copy(QStringLiteral("report.pdf"), "first report");
    const QString bare = copy(QStringLiteral("notes"), "bare one");
    const QString outside = m_home->makeFile(QStringLiteral("two/notes"), "private");
    // This path is put in a record but no file is ever made there.
    const QString gone = m_home->attachmentsFolder() + QStringLiteral("/gone.txt");
    m_store->addItem(fiche(QStringLiteral("A"), { attachment(first), attachment(bare), attachment(gone) }));
    m_store->addItem(fiche(QStringLiteral("B"), { attachment(first), attachment(outside) }));
    m_store->addCategory(QStringLiteral("Travail"));

    const QString destination = m_home->root() + QStringLiteral("/Sauvegarde-Vorn.vornbackup");
    // This service runs on the real clock, so the export's time can only be bounded by a reading
    // before and one after.
    const Timestamp before = Timestamp::now();
    const BackupOutcome outcome = m_backups->exportBackupTo(destination);
    const Timestamp after = Timestamp::now();
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QVERIFY(m_console->lines().isEmpty());
    // The list names the record that points outside the attachments folder. The missing gone.txt
    // is not in it, and it does not make the export fail either.
    QCOMPARE(outcome.leftOut, QStringList { QStringLiteral("notes") });

    const Archive archive = readArchive(destination, m_home->root() + QStringLiteral("/check"));
    QVERIFY(!archive.top.isEmpty());
    // The copy named like the record left out takes another entry: a restore must not give that
    // record this copy.
    QCOMPARE(archive.contents.keys(),
        (QStringList { QStringLiteral("VornData.json"), QStringLiteral("attachments/"),
            QStringLiteral("attachments/notes-1."), QStringLiteral("attachments/report-1.pdf"),
            QStringLiteral("attachments/report.pdf") }));
    QCOMPARE(archive.contents.value(QStringLiteral("attachments/report.pdf")), QByteArray("first report"));
    QCOMPARE(archive.contents.value(QStringLiteral("attachments/report-1.pdf")), QByteArray("first report"));
    QCOMPARE(archive.contents.value(QStringLiteral("attachments/notes-1.")), QByteArray("bare one"));
    // Method 0 is ZIP's "stored", so the copies lie in the archive uncompressed.
    for (const quint16 method : archive.methods)
        QCOMPARE(method, quint16(0));

    // The data file holds the records as they are, each archived copy named by its own entry,
    // and the export's time.
    QString error;
    const auto data = DataFileCodec::decode(archive.contents.value(QStringLiteral("VornData.json")), &error);
    QVERIFY2(data, qPrintable(error));
    QList<LinkItem> expected = m_store->items();
    // The two renamed copies are the only changes expected: B's first attachment becomes
    // report-1.pdf and A's second notes-1., while the records of gone.txt and of the outside file
    // keep their paths.
    expected[1].attachments[0].filePath = m_home->attachmentsFolder() + QStringLiteral("/report-1.pdf");
    expected[0].attachments[1].filePath = m_home->attachmentsFolder() + QStringLiteral("/notes-1.");
    QCOMPARE(data->items, expected);
    QCOMPARE(data->categories, m_store->categories());
    // The archive's data file holds the time of this export, although the store records it only
    // for a successful one.
    QVERIFY(data->lastBackupDate && *data->lastBackupDate >= before && *data->lastBackupDate <= after);

    // A successful export is recorded: the last backup date (saved) and one history entry.
    QVERIFY(m_store->lastBackupDate() && *m_store->lastBackupDate() >= before && *m_store->lastBackupDate() <= after);
    // Writes the date out, so the file read next shows what is on disk and not what is in memory.
    QVERIFY(m_store->flush());
    const auto saved = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(saved->lastBackupDate, m_store->lastBackupDate());
    QCOMPARE(m_backups->backupHistory().size(), 1);
    QCOMPARE(m_backups->backupHistory().first().filePath, destination);
    QCOMPARE(m_backups->backupHistory().first().fileSize, QFileInfo(destination).size());

    // Only the archive is left: no staging folder, no temporary file beside the destination.
    QVERIFY(leftoversInTemp().isEmpty());
    // The filter lists files and not folders, so the folders made by this test do not count, while
    // a hidden temporary file would.
    QCOMPARE(QDir(m_home->root()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("Sauvegarde-Vorn.vornbackup") });

    // The skip comes after the checks that need no outside tool, so those have already run when
    // the tools are missing.
    if (!ZipFixture::haveInfoZip())
        QSKIP("zip/unzip are not installed (scripts/install-deps)");
    // unzip -t reads each entry and compares its checksum, so a second ZIP program confirms the
    // archive.
    const ZipFixture::Run test = ZipFixture::run(QStringLiteral("unzip"), { QStringLiteral("-t"), destination });
    QVERIFY2(test.exitCode == 0, qPrintable(test.output));
    const QMap<QString, QString> methods = ZipFixture::zipinfoMethods(destination);
    // The same five entries as above: the data file, the folder and three copies.
    QCOMPARE(methods.size(), 5);
    // Unzipped anywhere, a backup gives folders and files that only their owner can change.
    const ZipFixture::Run listing = ZipFixture::run(QStringLiteral("zipinfo"), { destination });
    for (const QString &row : listing.output.split(QLatin1Char('\n'))) {
        // Rows without the top folder's name are zipinfo's header and total. An entry for a folder
        // ends in a slash and must show the letter d, with 755 for folders and 644 for files.
        if (row.contains(archive.top + QLatin1Char('/')))
            QVERIFY2(row.startsWith(row.contains(QStringLiteral("/ ")) || row.endsWith(QLatin1Char('/'))
                             ? QStringLiteral("drwxr-xr-x")
                             : QStringLiteral("-rw-r--r--")),
                qPrintable(row));
    }
    // The top folder appears in the names of the entries but has no entry of its own.
    QVERIFY(!methods.contains(archive.top + QLatin1Char('/')));
    for (auto it = methods.cbegin(); it != methods.cend(); ++it) {
        QVERIFY2(it.key().startsWith(archive.top + QLatin1Char('/')), qPrintable(it.key()));
        // "stor" is zipinfo's short word for an entry that is not compressed.
        QCOMPARE(it.value(), QStringLiteral("stor"));
    }
}

void TestBackupExport::export_withoutFiches_holdsDataFileAndFolderEntry()
{
    const QString destination = m_home->root() + QStringLiteral("/empty.vornbackup");
    QVERIFY(m_backups->exportBackupTo(destination).ok);
    const Archive archive = readArchive(destination, m_home->root() + QStringLiteral("/check"));
    // The attachments/ entry is written even when there is no copy to put in it.
    QCOMPARE(
        archive.contents.keys(), (QStringList { QStringLiteral("VornData.json"), QStringLiteral("attachments/") }));
    QString error;
    const auto data = DataFileCodec::decode(archive.contents.value(QStringLiteral("VornData.json")), &error);
    QVERIFY2(data, qPrintable(error));
    QVERIFY(data->items.isEmpty());
}

void TestBackupExport::export_again_replacesWithNewTopFolder()
{
    m_store->addItem(fiche(QStringLiteral("A"), { attachment(copy(QStringLiteral("a.txt"), "a")) }));
    const QString destination = m_home->root() + QStringLiteral("/b.vornbackup");
    QVERIFY(m_backups->exportBackupTo(destination).ok);
    // Each archive is extracted to a folder of its own, so files of the first cannot pass for
    // files of the second.
    const Archive first = readArchive(destination, m_home->root() + QStringLiteral("/one"));
    QVERIFY(m_backups->exportBackupTo(destination).ok);
    const Archive second = readArchive(destination, m_home->root() + QStringLiteral("/two"));

    QVERIFY(!first.top.isEmpty() && !second.top.isEmpty());
    // Each export makes a new identifier for its top folder, even for the same records and
    // destination.
    QVERIFY(first.top != second.top);
    QCOMPARE(second.contents.keys(), first.contents.keys()); // replaced, not merged
    QCOMPARE(m_backups->backupHistory().size(), 2);
    // The newest entry comes first. Equality is allowed, because two quick exports may get the
    // same time.
    QVERIFY(m_backups->backupHistory().at(0).date >= m_backups->backupHistory().at(1).date);
}

void TestBackupExport::export_storesEachEntryAsTheCopyOnDisk()
{
    // Copies of their own times, one empty, one larger than a read block, one name shared by
    // two records; the temporary folder names no folder, as the export writes nothing there.
    const QString report = copy(QStringLiteral("report.pdf"), "first report");
    const QString empty = copy(QStringLiteral("empty"), {});
    const QString large = copy(QStringLiteral("large.bin"), QByteArray(300 * 1024, 'L'));
    const QString zed = copy(QStringLiteral("Zed.txt"), "zed");
    int age = 0;
    for (const QString &path : { report, empty, large, zed }) {
        QFile file(path);
        // Setting a file's time needs an open file, and ReadWrite opens it without emptying it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The times lie one day apart, from 1700086400 for report.pdf to 1700345600 for Zed.txt,
        // so an entry given another file's time would be noticed.
        QVERIFY(
            file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + 86400 * ++age), QFile::FileModificationTime));
    }
    m_store->addItem(fiche(QStringLiteral("A"), { attachment(zed), attachment(report) }));
    m_store->addItem(fiche(QStringLiteral("B"), { attachment(large), attachment(report), attachment(empty) }));
    qputenv("TMPDIR", QFile::encodeName(m_home->root() + QStringLiteral("/no-such-folder")));
    const QString destination = m_home->root() + QStringLiteral("/export.vornbackup");
    const BackupOutcome outcome = m_backups->exportBackupTo(destination);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    const QList<RawEntry> exported = rawEntries(destination);
    // One folder, five attachment records and the data file; report.pdf counts twice because two
    // records name it.
    QCOMPARE(exported.size(), 7);
    const QString top = exported.first().name.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/');
    QVERIFY2(kTopFolder.match(top).hasMatch(), qPrintable(top));

    // The folder, the copies in the order of the records, then the data file.
    QStringList names;
    // The top folder's name changes with each export, so it is cut off before the names are
    // compared.
    for (const RawEntry &entry : exported)
        names.append(entry.name.mid(top.size()));
    QCOMPARE(names,
        (QStringList { QStringLiteral("attachments/"), QStringLiteral("attachments/Zed.txt"),
            QStringLiteral("attachments/report.pdf"), QStringLiteral("attachments/large.bin"),
            QStringLiteral("attachments/report-1.pdf"), QStringLiteral("attachments/empty"),
            QStringLiteral("VornData.json") }));

    // Entry by entry what an archive of those files laid out on disk holds, as a staging folder
    // gave it: each copy with its file's time, the same headers, the same stored bytes.
    const QString staged = m_home->root() + QStringLiteral("/staged/") + top;
    QVERIFY(QDir().mkpath(staged + QStringLiteral("attachments")));
    ZipArchive reference;
    QString error;
    const QString referencePath = m_home->root() + QStringLiteral("/reference.zip");
    QVERIFY2(reference.create(referencePath, &error), qPrintable(error));
    QVERIFY2(reference.addDirectory(top + QStringLiteral("attachments/"), &error), qPrintable(error));
    // In the order of the entries, with report twice. Entry 0 is the folder, so source i belongs
    // to name i + 1.
    const QStringList sources { zed, report, large, report, empty };
    for (int i = 0; i < sources.size(); ++i) {
        const QString path = staged + names.at(i + 1);
        QVERIFY(QFile::copy(sources.at(i), path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // A copied file gets the time of copying, so the source's time is set by hand; without it
        // the headers would differ.
        QVERIFY(file.setFileTime(QFileInfo(sources.at(i)).lastModified(), QFile::FileModificationTime));
        // Closed before the archive reads it by path, so that nothing about the file is still
        // pending.
        file.close();
        QVERIFY2(reference.addFile(top + names.at(i + 1), path, &error), qPrintable(error));
    }
    // The data file holds the export's own time and cannot be made again byte for byte, so its
    // exported bytes are used. For this one entry the comparison therefore tests the headers.
    writeFile(staged + QStringLiteral("VornData.json"), exported.last().stored);
    QVERIFY2(reference.addFile(top + QStringLiteral("VornData.json"), staged + QStringLiteral("VornData.json"), &error),
        qPrintable(error));
    QVERIFY2(reference.commit(&error), qPrintable(error));
    const QList<RawEntry> expected = rawEntries(referencePath);
    QCOMPARE(expected.size(), exported.size());
    for (int i = 0; i < exported.size(); ++i) {
        RawEntry entry = exported.at(i);
        // The folder and the data file are made by the export: their times are its own.
        if (i == 0 || i == exported.size() - 1) {
            // ZIP times count in steps of two seconds, so 4 leaves room for a few seconds between
            // the two archives. Passing from second 58 to the next minute goes from 29 to 32 in
            // the low bits, a difference of 3.
            QVERIFY(qAbs(qint64(entry.dosTime) - qint64(expected.at(i).dosTime)) <= 4);
            entry.dosTime = expected.at(i).dosTime;
        }
        // Compared before the whole entry, because a failure here prints both names, which the
        // comparison of two structs cannot do.
        QCOMPARE(entry.name, expected.at(i).name);
        QCOMPARE(entry, expected.at(i));
    }
    // Equal sizes also rule out extra bytes between or after the entries, which the comparison by
    // entry would not see.
    QCOMPARE(QFileInfo(destination).size(), QFileInfo(referencePath).size());
}

void TestBackupExport::export_copyChangedWhileWritten_fails_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("replaced by another file") << "replaced";
    QTest::newRow("replaced by a link to a private file") << "link";
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("cut short") << "shorter";
}

void TestBackupExport::export_copyChangedWhileWritten_fails()
{
    // A copy that changes once its entry was chosen, as a sync engine may change it: the
    // archive never stores another file's bytes, nor a half of the copy, in its place.
    QFETCH(QString, change);
    const QString first = copy(QStringLiteral("first.txt"), "first");
    // The copy, the private file and the replacement written below have the same size, 65536
    // bytes, so a check of the size alone could not tell them apart.
    const QString later = copy(QStringLiteral("later.txt"), QByteArray(64 * 1024, 'c'));
    const QString secret = m_home->makeFile(QStringLiteral("private/key"), QByteArray(64 * 1024, 's'));
    m_store->addItem(fiche(QStringLiteral("A"), { attachment(first), attachment(later) }));
    const QString destination = m_home->root() + QStringLiteral("/out.vornbackup");
    writeFile(destination, "the earlier backup");

    bool changed = false;
    // Calls the writer directly to reach its progress callback, which gives the test a moment
    // inside the export. The callback returns true in each case, so the failure has to come from
    // the changed copy.
    const BackupWork::ExportResult result
        = BackupWork::writeArchive(m_backups->exportRequest(destination), [&](qint64, qint64, const QString &) {
              if (changed)
                  return true;
              changed = true;
              if (change == QLatin1String("shorter")) {
                  QFile::resize(later, 100); // the same file, cut
                  return true;
              }
              // Removing first makes the later write create a different file at the same path, and
              // a link could not be made over an existing name. The "deleted" row stops after this
              // step.
              QFile::remove(later);
              if (change == QLatin1String("replaced"))
                  writeFile(later, QByteArray(64 * 1024, 'x'));
              if (change == QLatin1String("link"))
                  QFile::link(secret, later);
              return true;
          });
    // Without this check, a callback that never ran would leave the test proving nothing about a
    // change.
    QVERIFY(changed);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("« later.txt » a changé pendant la sauvegarde.")),
        qPrintable(result.error));
    // The destination still holds the old backup, so a broken export never replaced it.
    QCOMPARE(readFile(destination), QByteArray("the earlier backup"));
    // A temporary file beside the destination would be hidden and start with the destination's
    // name, which this pattern looks for.
    QCOMPARE(QDir(m_home->root()).entryList({ QStringLiteral(".out*") }, QDir::Files | QDir::Hidden), QStringList());
}

void TestBackupExport::exportBackup_asksThroughPanel_data()
{
    QTest::addColumn<QString>("answer"); // "cancel", "good" or "bad"
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("exported") << "good";
    QTest::newRow("failed") << "bad";
}

void TestBackupExport::exportBackup_asksThroughPanel()
{
    QFETCH(QString, answer);
    const QString good = m_home->root() + QStringLiteral("/chosen.vornbackup");
    // The missing parent folder makes the export fail after the user has already chosen a file.
    const QString bad = m_home->root() + QStringLiteral("/no-such-folder/chosen.vornbackup");
    if (answer == QLatin1String("cancel"))
        m_prompter->answerFile(std::nullopt);
    else
        m_prompter->answerFile(answer == QLatin1String("good") ? good : bad);

    // The windows ask with the service's panel, then export to the chosen file.
    QList<BackupOutcome> outcomes;
    if (const std::optional<QString> chosen = m_prompter->chooseSaveFile(BackupWork::destinationPanel()))
        outcomes.append(m_backups->exportBackupTo(*chosen));

    QCOMPARE(m_prompter->shown().size(), 1);
    const ScriptedPrompter::Shown &panel = m_prompter->shown().first();
    QCOMPARE(panel.kind, QStringLiteral("save"));
    QCOMPARE(panel.panel.proposedName, QStringLiteral("Sauvegarde-Vorn.vornbackup"));
    QCOMPARE(panel.panel.nameFilters.size(), 1);
    // The wording before the pattern may change, but the filter must end with the one file ending.
    QVERIFY(panel.panel.nameFilters.first().endsWith(QStringLiteral("(*.vornbackup)")));

    if (answer == QLatin1String("cancel")) {
        QVERIFY(outcomes.isEmpty());
        QVERIFY(m_backups->backupHistory().isEmpty());
        QVERIFY(m_console->lines().isEmpty());
        return;
    }
    // The caller learns the outcome, so a failure is never announced as a finished backup.
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().ok, answer == QLatin1String("good"));
    QCOMPARE(QFileInfo::exists(good), answer == QLatin1String("good"));
    if (answer == QLatin1String("bad")) {
        QVERIFY(!outcomes.first().error.isEmpty());
        // The console line and the outcome must give the same reason, so the user and the log
        // agree.
        QCOMPARE(m_console->lines(), QStringList { QStringLiteral("❌ Erreur export : ") + outcomes.first().error });
    }
}

void TestBackupExport::export_failure_keepsEverythingAsItWas_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("destination folder missing") << "missingFolder";
    QTest::newRow("destination is a folder") << "folder";
    QTest::newRow("archive cannot be written (disk full)") << "diskFull";
    QTest::newRow("destination is Vorn's data file") << "dataFile";
    QTest::newRow("destination is an attachment copy") << "attachmentCopy";
}

void TestBackupExport::export_failure_keepsEverythingAsItWas()
{
    QFETCH(QString, situation);
    m_store->addItem(
        fiche(QStringLiteral("A"), { attachment(copy(QStringLiteral("big.bin"), QByteArray(256 * 1024, 'x'))) }));
    QString destination = m_home->root() + QStringLiteral("/out/backup.vornbackup");
    QDir().mkpath(m_home->root() + QStringLiteral("/out"));
    // This earlier backup exists in each row, even where the destination points elsewhere, so one
    // check at the end serves them all.
    writeFile(destination, "the earlier backup");
    std::unique_ptr<FileSizeLimit> limit;
    if (situation == QLatin1String("missingFolder"))
        destination = m_home->root() + QStringLiteral("/nowhere/backup.vornbackup");
    if (situation == QLatin1String("folder")) {
        destination = m_home->root() + QStringLiteral("/out/folder.vornbackup");
        // The folder is given a file, so a replacement that removed it would lose something the
        // test can see.
        QVERIFY(QDir().mkpath(destination));
        writeFile(destination + QStringLiteral("/inside"), "kept");
    }
    if (situation == QLatin1String("dataFile"))
        destination = m_home->dataFile();
    if (situation == QLatin1String("attachmentCopy")) {
        // Attached through the store, so the destination becomes the copy the store made and
        // recorded, not the user's original.
        m_store->attachFile(m_store->items().first().id, m_home->makeFile(QStringLiteral("copy.txt"), "copy"));
        destination = m_store->items().first().attachments.last().filePath;
    }
    // The data file as the fiches made it, before the export.
    QVERIFY(m_store->flush());
    const QByteArray dataFile = readFile(m_home->dataFile());
    // Listed after the situation is set up and before the export, so the later comparison shows
    // exactly what the export added or removed.
    const QStringList outFolder = QDir(m_home->root() + QStringLiteral("/out"))
                                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    m_console->clear();

    BackupOutcome outcome;
    {
        // The limit starts just before the export and is lifted right after, so it cannot disturb
        // the preparation or the flush in the checks below.
        if (situation == QLatin1String("diskFull"))
            limit = std::make_unique<FileSizeLimit>(64 * 1024);
        outcome = m_backups->exportBackupTo(destination);
        limit.reset();
    }

    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(m_console->lines(), QStringList { QStringLiteral("❌ Erreur export : ") + outcome.error });
    // The earlier backup is intact and nothing half-written lies beside it.
    QCOMPARE(readFile(m_home->root() + QStringLiteral("/out/backup.vornbackup")), QByteArray("the earlier backup"));
    QCOMPARE(
        QDir(m_home->root() + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        outFolder);
    if (situation == QLatin1String("folder"))
        QCOMPARE(readFile(destination + QStringLiteral("/inside")), QByteArray("kept"));
    if (situation == QLatin1String("attachmentCopy"))
        QCOMPARE(readFile(destination), QByteArray("copy"));
    // Neither the last backup date nor the history change, and the staging folder is gone.
    QVERIFY(!m_store->lastBackupDate());
    QVERIFY(m_backups->backupHistory().isEmpty());
    // If the failed export had changed the store, this flush would write the change out and the
    // next comparison would find it.
    QVERIFY(m_store->flush());
    QCOMPARE(readFile(m_home->dataFile()), dataFile);
    // No history file may appear on disk either, since none existed before the export.
    QVERIFY(!QFileInfo::exists(m_home->dataFolder() + QStringLiteral("/BackupHistory.json")));
    QVERIFY(leftoversInTemp().isEmpty());
}

VORN_GUILESS_TEST_MAIN(TestBackupExport)
#include "tst_BackupExport.moc"
