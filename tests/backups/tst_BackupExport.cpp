#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "ZipFixture.h"

#include "backups/BackupService.h"
#include "backups/BackupWork.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace
{

const QRegularExpression kTopFolder(
    QStringLiteral("^(VornExport-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})/"));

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

Attachment attachment(const QString &path)
{
    return Attachment { QUuid::createUuid(), QFileInfo(path).fileName(), path };
}

struct Archive {
    QString top; // the top folder's name
    QMap<QString, QByteArray> contents; // entry name below the top folder -> bytes ("" for folders)
    QList<quint16> methods;
};

// Reads an archive back through an extraction, the way a restore sees it.
Archive readArchive(const QString &path, const QString &scratch)
{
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
            result.contents.insert(QStringLiteral("<outside the top folder> ") + name, {});
            continue;
        }
        result.top = m.captured(1);
        const QString rel = name.mid(m.capturedLength(0));
        result.contents.insert(
            rel, name.endsWith(QLatin1Char('/')) ? QByteArray() : readFile(scratch + QLatin1Char('/') + name));
    }
    return result;
}

} // namespace

class TestBackupExport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void export_writesTheArchiveLayout();
    void export_withoutFiches_holdsDataFileAndFolderEntry();
    void export_again_replacesWithNewTopFolder();
    void exportBackup_asksThroughPanel_data();
    void exportBackup_asksThroughPanel();
    void export_failure_keepsEverythingAsItWas_data();
    void export_failure_keepsEverythingAsItWas();

private:
    QStringList leftoversInTemp() const
    {
        return QDir(m_home->tempDir()).entryList({ QStringLiteral("VornExport-*") }, QDir::AllEntries | QDir::Hidden);
    }

    // A file directly in the attachments folder, as attaching makes one.
    QString copy(const QString &name, const QByteArray &content) const
    {
        const QString path = m_home->attachmentsFolder() + QLatin1Char('/') + name;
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
    m_backups->setAutoBackupEnabled(false);
    m_console->clear();
}

void TestBackupExport::cleanup()
{
    QVERIFY(m_prompter->allAnswered());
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
    const QString gone = m_home->attachmentsFolder() + QStringLiteral("/gone.txt");
    m_store->addItem(fiche(QStringLiteral("A"), { attachment(first), attachment(bare), attachment(gone) }));
    m_store->addItem(fiche(QStringLiteral("B"), { attachment(first), attachment(outside) }));
    m_store->addCategory(QStringLiteral("Travail"));

    const QString destination = m_home->root() + QStringLiteral("/Sauvegarde-Vorn.vornbackup");
    const Timestamp before = Timestamp::now();
    const BackupOutcome outcome = m_backups->exportBackupTo(destination);
    const Timestamp after = Timestamp::now();
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QVERIFY(m_console->lines().isEmpty());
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
    for (const quint16 method : archive.methods)
        QCOMPARE(method, quint16(0));

    // The data file holds the records as they are, each archived copy named by its own entry,
    // and the export's time.
    QString error;
    const auto data = DataFileCodec::decode(archive.contents.value(QStringLiteral("VornData.json")), &error);
    QVERIFY2(data, qPrintable(error));
    QList<LinkItem> expected = m_store->items();
    expected[1].attachments[0].filePath = m_home->attachmentsFolder() + QStringLiteral("/report-1.pdf");
    expected[0].attachments[1].filePath = m_home->attachmentsFolder() + QStringLiteral("/notes-1.");
    QCOMPARE(data->items, expected);
    QCOMPARE(data->categories, m_store->categories());
    QVERIFY(data->lastBackupDate && *data->lastBackupDate >= before && *data->lastBackupDate <= after);

    // A successful export is recorded: the last backup date (saved) and one history entry.
    QVERIFY(m_store->lastBackupDate() && *m_store->lastBackupDate() >= before && *m_store->lastBackupDate() <= after);
    QVERIFY(m_store->flush());
    const auto saved = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(saved->lastBackupDate, m_store->lastBackupDate());
    QCOMPARE(m_backups->backupHistory().size(), 1);
    QCOMPARE(m_backups->backupHistory().first().filePath, destination);
    QCOMPARE(m_backups->backupHistory().first().fileSize, QFileInfo(destination).size());

    // Only the archive is left: no staging folder, no temporary file beside the destination.
    QVERIFY(leftoversInTemp().isEmpty());
    QCOMPARE(QDir(m_home->root()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("Sauvegarde-Vorn.vornbackup") });

    if (!ZipFixture::haveInfoZip())
        QSKIP("zip/unzip are not installed (scripts/install-deps)");
    const ZipFixture::Run test = ZipFixture::run(QStringLiteral("unzip"), { QStringLiteral("-t"), destination });
    QVERIFY2(test.exitCode == 0, qPrintable(test.output));
    const QMap<QString, QString> methods = ZipFixture::zipinfoMethods(destination);
    QCOMPARE(methods.size(), 5);
    // Unzipped anywhere, a backup gives folders and files that only their owner can change.
    const ZipFixture::Run listing = ZipFixture::run(QStringLiteral("zipinfo"), { destination });
    for (const QString &row : listing.output.split(QLatin1Char('\n'))) {
        if (row.contains(archive.top + QLatin1Char('/')))
            QVERIFY2(row.startsWith(row.contains(QStringLiteral("/ ")) || row.endsWith(QLatin1Char('/'))
                             ? QStringLiteral("drwxr-xr-x")
                             : QStringLiteral("-rw-r--r--")),
                qPrintable(row));
    }
    QVERIFY(!methods.contains(archive.top + QLatin1Char('/')));
    for (auto it = methods.cbegin(); it != methods.cend(); ++it) {
        QVERIFY2(it.key().startsWith(archive.top + QLatin1Char('/')), qPrintable(it.key()));
        QCOMPARE(it.value(), QStringLiteral("stor"));
    }
}

void TestBackupExport::export_withoutFiches_holdsDataFileAndFolderEntry()
{
    const QString destination = m_home->root() + QStringLiteral("/empty.vornbackup");
    QVERIFY(m_backups->exportBackupTo(destination).ok);
    const Archive archive = readArchive(destination, m_home->root() + QStringLiteral("/check"));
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
    const Archive first = readArchive(destination, m_home->root() + QStringLiteral("/one"));
    QVERIFY(m_backups->exportBackupTo(destination).ok);
    const Archive second = readArchive(destination, m_home->root() + QStringLiteral("/two"));

    QVERIFY(!first.top.isEmpty() && !second.top.isEmpty());
    QVERIFY(first.top != second.top);
    QCOMPARE(second.contents.keys(), first.contents.keys()); // replaced, not merged
    QCOMPARE(m_backups->backupHistory().size(), 2);
    QVERIFY(m_backups->backupHistory().at(0).date >= m_backups->backupHistory().at(1).date);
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
        QCOMPARE(m_console->lines(), QStringList { QStringLiteral("❌ Erreur export : ") + outcomes.first().error });
    }
}

void TestBackupExport::export_failure_keepsEverythingAsItWas_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("destination folder missing") << "missingFolder";
    QTest::newRow("destination is a folder") << "folder";
    QTest::newRow("staging folder cannot be created") << "noTemp";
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
    writeFile(destination, "the earlier backup");
    std::unique_ptr<FileSizeLimit> limit;
    if (situation == QLatin1String("missingFolder"))
        destination = m_home->root() + QStringLiteral("/nowhere/backup.vornbackup");
    if (situation == QLatin1String("folder")) {
        destination = m_home->root() + QStringLiteral("/out/folder.vornbackup");
        QVERIFY(QDir().mkpath(destination));
        writeFile(destination + QStringLiteral("/inside"), "kept");
    }
    if (situation == QLatin1String("noTemp"))
        qputenv("TMPDIR", QFile::encodeName(destination + QStringLiteral("/tmp"))); // below a file
    if (situation == QLatin1String("dataFile"))
        destination = m_home->dataFile();
    if (situation == QLatin1String("attachmentCopy")) {
        m_store->attachFile(m_store->items().first().id, m_home->makeFile(QStringLiteral("copy.txt"), "copy"));
        destination = m_store->items().first().attachments.last().filePath;
    }
    // The data file as the fiches made it, before the export.
    QVERIFY(m_store->flush());
    const QByteArray dataFile = readFile(m_home->dataFile());
    const QStringList outFolder = QDir(m_home->root() + QStringLiteral("/out"))
                                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    m_console->clear();

    BackupOutcome outcome;
    {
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
    QVERIFY(m_store->flush());
    QCOMPARE(readFile(m_home->dataFile()), dataFile);
    QVERIFY(!QFileInfo::exists(m_home->dataFolder() + QStringLiteral("/BackupHistory.json")));
    QVERIFY(leftoversInTemp().isEmpty());
}

VORN_GUILESS_TEST_MAIN(TestBackupExport)
#include "tst_BackupExport.moc"
