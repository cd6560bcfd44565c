#include "../backups/ZipFixture.h"
#include "TestSupport.h"
#include "TreeSnapshot.h"

#include "backups/BackupService.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <cmath>
#include <memory>

using namespace TestSupport;

using Outcome = BackupWork::RestoreResult::Outcome;

// Files made to hurt: data files and histories that no writer of Vorn's makes, and crafted
// backup archives. Each is refused, or handled safely, without changing anything it must not.
class TestHostileInput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void numbers_decodeExactly_data();
    void numbers_decodeExactly();
    void deepNesting_atStart_data();
    void deepNesting_atStart();
    void archives_refusedBeforeAnythingIsCopied_data();
    void archives_refusedBeforeAnythingIsCopied();
    void archives_recordsNamingOtherPlaces_handledSafely();
    void archives_privateFileNamedByARecord_neverLeavesInAnExport();

private:
    void seedStore();
    QString sentinel() const { return m_home->root() + QStringLiteral("/sentinel"); }
    std::unique_ptr<IsolatedHome> m_home;
};

namespace
{

QByteArray nested(int depth, const QByteArray &inner = {})
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

QByteArray dataFileWithDate(const QByteArray &number)
{
    return R"({"items":[{"title":"t","path":"https://exemple.fr","category":"c","createdAt":)" + number
        + R"(}],"categories":["c"]})";
}

} // namespace

void TestHostileInput::init()
{
    m_home = std::make_unique<IsolatedHome>();
    QDir().mkpath(sentinel());
    writeFile(sentinel() + QStringLiteral("/precious.txt"), "the user's own file");
}

void TestHostileInput::cleanup()
{
    m_home.reset();
}

void TestHostileInput::numbers_decodeExactly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("accepted");
    // RapidJSON's own full-precision parsing turned the first row into about -1.37e-194.
    QTest::newRow("zero with 25 decimals") << QByteArray("0.0000000000000000000000000") << 0.0 << true;
    QTest::newRow("zero with exponent") << QByteArray("0.000000000000000000000000e-40") << 0.0 << true;
    QTest::newRow("long exact fraction") << QByteArray("787654321.125000000000000000000000000") << 787654321.125
                                         << true;
    QTest::newRow("many digits") << QByteArray("123456789012345678901234567890") << 1.2345678901234568e29 << true;
    QTest::newRow("shortest form") << QByteArray("787654321.1234567") << 787654321.1234567 << true;
    QTest::newRow("smallest subnormal") << QByteArray("5e-324") << 5e-324 << true;
    QTest::newRow("underflow") << QByteArray("1e-400") << 0.0 << true;
    QTest::newRow("overflow") << QByteArray("1e400") << 0.0 << false;
    QTest::newRow("negative integer") << QByteArray("-86400") << -86400.0 << true;
    QTest::newRow("beyond 64-bit integers") << QByteArray("18446744073709551616") << 18446744073709551616.0 << true;
}

void TestHostileInput::numbers_decodeExactly()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);
    QFETCH(bool, accepted);
    QString error;
    const std::optional<SavedData> data = DataFileCodec::decode(dataFileWithDate(text), &error);
    QCOMPARE(data.has_value(), accepted);
    if (!accepted) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(data->items.at(0).createdAt.referenceSeconds(), expected);
    // The history shares the number parsing.
    const QByteArray history
        = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","date":)" + text + R"(,"filePath":"/x","fileSize":1}])";
    const auto logs = BackupHistoryCodec::decode(history, &error);
    QVERIFY2(logs.has_value(), qPrintable(error));
    QCOMPARE(logs->at(0).date.referenceSeconds(), expected);
}

void TestHostileInput::deepNesting_atStart_data()
{
    QTest::addColumn<QByteArray>("dataFile");
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<bool>("loads");
    QTest::newRow("data file of nested arrays") << nested(200000) << QByteArray("[]") << false;
    QTest::newRow("nesting under an ignored key")
        << QByteArray(R"({"items":[],"categories":["a"],"extra":)" + nested(200000) + "}") << QByteArray("[]") << true;
    QTest::newRow("history of nested arrays")
        << QByteArray(R"({"items":[],"categories":["a"]})") << nested(200000, "{}") << true;
    QTest::newRow("nested objects") << QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}')
                                    << QByteArray("[]") << false;
}

void TestHostileInput::deepNesting_atStart()
{
    QFETCH(QByteArray, dataFile);
    QFETCH(QByteArray, history);
    QFETCH(bool, loads);
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), dataFile);
    writeFile(m_home->dataFolder() + QStringLiteral("/BackupHistory.json"), history);
    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    const BackupService backups(store);
    QCOMPARE(console.contains(QStringLiteral("⚠️ Données absentes :")), !loads);
    QCOMPARE(store.categories(), loads ? QStringList { QStringLiteral("a") } : QStringList { fallbackCategory() });
    QVERIFY(backups.backupHistory().isEmpty());
    if (!loads) {
        // The unreadable file is kept, not overwritten, when the first change is saved.
        store.addCategory(QStringLiteral("Nouvelle"));
        QVERIFY(store.flush());
        const QStringList aside
            = QDir(m_home->dataFolder()).entryList({ QStringLiteral("VornData.json.unreadable-*") });
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(m_home->dataFolder() + QLatin1Char('/') + aside.at(0)), dataFile);
    }
}

void TestHostileInput::seedStore()
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Avant");
    item.path = QStringLiteral("https://exemple.fr");
    item.category = fallbackCategory();
    store.addItem(item);
    store.attachFile(item.id, m_home->makeFile(QStringLiteral("piece.txt"), "pièce jointe"));
    QCOMPARE(store.items().at(0).attachments.size(), 1);
}

void TestHostileInput::archives_refusedBeforeAnythingIsCopied_data()
{
    using namespace ZipFixture;
    QTest::addColumn<QByteArray>("archive"); // empty: built in the test
    QTest::addColumn<QString>("special");
    QTest::addColumn<Outcome>("outcome");

    const QByteArray top = "VornExport-0F8FAD5B-D9CB-469F-A165-70867728950E/";
    // Its record names the damaged entries, so that a restore has to read them.
    const QByteArray dataFile
        = R"({"items":[{"title":"pirate","path":"https://x","category":"c","attachments":[)"
          R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","fileName":"a.txt","filePath":"/x/a.txt"},)"
          R"({"id":"6FA459EA-EE8A-3CA4-894E-DB77E160355E","fileName":"large.bin",)"
          R"("filePath":"/x/large.bin"}]}],"categories":["c"]})";
    const QByteArray escape = "../../sentinel/evil.txt"; // from the extraction folder in tmp/
    const Outcome failed = Outcome::failed;
    auto withData = [&](QList<Entry> entries) {
        entries.prepend(file(top + "VornData.json", dataFile));
        return build(entries);
    };
    const QByteArray good = withData({ folder(top + "attachments/"), file(top + "attachments/a.txt", "a") });

    QTest::newRow("path traversal") << withData({ file(top + "attachments/../../" + escape, "x") }) << "" << failed;
    QTest::newRow("leading ../") << withData({ file(escape, "x") }) << "" << failed;
    QTest::newRow("absolute name") << QByteArray() << "absolute" << failed;
    QTest::newRow("backslash name") << withData({ file("..\\..\\sentinel\\evil.txt", "x") }) << "" << failed;
    QTest::newRow("symbolic link, then an entry under it") << QByteArray() << "link" << failed;
    QTest::newRow("duplicate names") << build(
        { file(top + "VornData.json", dataFile), file(top + "VornData.json", R"({"items":[],"categories":[]})") })
                                     << "" << failed;
    Entry liar = file(top + "attachments/a.txt", QByteArray("a").repeated(100));
    liar.size = 1000;
    QTest::newRow("declared size larger than the data") << withData({ liar }) << "" << failed;
    Entry smallCrc = file(top + "attachments/a.txt", QByteArray("a").repeated(100));
    smallCrc.crc = 0xDEADBEEFu;
    QTest::newRow("CRC-32 mismatch, small entry") << withData({ smallCrc }) << "" << failed;
    QByteArray large(6 << 20, 'L');
    large[large.size() - 1] = 'M';
    Entry largeCrc = file(top + "attachments/large.bin", large);
    largeCrc.crc = ZipFixture::crc32(QByteArray(6 << 20, 'L'));
    QTest::newRow("CRC-32 mismatch in the last byte of a large entry") << withData({ largeCrc }) << "" << failed;
    const qsizetype central = good.lastIndexOf(QByteArray("PK\x01\x02", 4));
    QTest::newRow("truncated central directory")
        << QByteArray(good.left(central + 12) + good.right(22)) << "" << failed;
    QTest::newRow("file cut in half") << good.left(good.size() / 2) << "" << failed;
    // Picked by mistake in the open panel: reading it would never end.
    QTest::newRow("a FIFO instead of an archive") << QByteArray() << "fifo" << failed;
    QTest::newRow("100,000 empty entries") << QByteArray() << "many" << Outcome::noDataFile;
    QTest::newRow("two data files in two top folders")
        << build({ file("A/VornData.json", dataFile), file("B/VornData.json", R"({"items":[],"categories":[]})") })
        << "" << failed;
    QTest::newRow("data files at the root and in a top folder")
        << build({ file("VornData.json", dataFile), file(top + "VornData.json", R"({"items":[],"categories":[]})") })
        << "" << failed;
    // 40 MB of zeros in 40 kB: written in full, such an entry would fill the temporary folder.
    QTest::newRow("deflate bomb, not even named by a record")
        << withData({ file(top + "attachments/bomb.bin", QByteArray(40 << 20, '\0'), 8) }) << "" << failed;
    QTest::newRow("data file of nested arrays")
        << build({ file(top + "VornData.json", nested(300000)), folder(top + "attachments/") }) << "" << failed;
}

void TestHostileInput::archives_refusedBeforeAnythingIsCopied()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, special);
    QFETCH(Outcome, outcome);
    using namespace ZipFixture;
    const QByteArray top = "VornExport-0F8FAD5B-D9CB-469F-A165-70867728950E/";
    const QString path = m_home->root() + QStringLiteral("/hostile.vornbackup");
    if (special == QLatin1String("absolute")) {
        archive = build({ file(top + "VornData.json", "{}"), file(QFile::encodeName(sentinel()) + "/evil.txt", "x") });
    } else if (special == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
        QSKIP("FIFOs are a Unix matter");
#endif
    } else if (special == QLatin1String("link")) {
        Entry link = file(top + "attachments", QFile::encodeName(sentinel()));
        link.unixMode = 0120777u;
        archive = build({ file(top + "VornData.json", R"({"items":[],"categories":[]})"), link,
            file(top + "attachments/evil.txt", "x") });
    }
    if (special == QLatin1String("fifo")) {
        // Already in place: writing to it would block.
    } else if (special == QLatin1String("many")) {
        // Written through the program's own writer, which switches to ZIP64 past 65,535 entries.
        const QString source = m_home->makeFile(QStringLiteral("empty"), {});
        ZipArchive zip;
        QString error;
        QVERIFY2(zip.create(path, &error), qPrintable(error));
        for (int i = 0; i < 100000; ++i)
            QVERIFY2(zip.addFile(QStringLiteral("Top/e%1").arg(i), source, &error), qPrintable(error));
        QVERIFY2(zip.commit(&error), qPrintable(error));
    } else {
        writeFile(path, archive);
    }

    seedStore();
    const TreeSnapshot::Tree dataBefore = TreeSnapshot::take(m_home->dataHome());
    const TreeSnapshot::Tree sentinelBefore = TreeSnapshot::take(sentinel());
    {
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        BackupService backups(store);
        const QList<LinkItem> itemsBefore = store.items();
        ConsoleCapture console;
        const RestoreOutcome refused = backups.restoreBackup(path);
        QCOMPARE(refused.outcome, outcome);
        // A failure says what is wrong; for a missing data file the window names the file.
        if (outcome == Outcome::failed)
            QVERIFY(!refused.error.isEmpty());
        // Refused for what is wrong with the archive, not because its data file is unreadable.
        QVERIFY2(!refused.error.contains(QStringLiteral("absente")), qPrintable(refused.error));
        QCOMPARE(store.items(), itemsBefore);
    }
    const TreeSnapshot::Tree dataAfter = TreeSnapshot::take(m_home->dataHome());
    QVERIFY2(dataAfter == dataBefore, qPrintable(TreeSnapshot::difference(dataBefore, dataAfter)));
    const TreeSnapshot::Tree sentinelAfter = TreeSnapshot::take(sentinel());
    QVERIFY2(sentinelAfter == sentinelBefore, qPrintable(TreeSnapshot::difference(sentinelBefore, sentinelAfter)));
    QVERIFY(!QFileInfo::exists(m_home->root() + QStringLiteral("/evil.txt")));
    QCOMPARE(QDir(m_home->tempDir()).entryList({ QStringLiteral("VornImport-*") }, QDir::AllEntries | QDir::Hidden),
        QStringList());
}

void TestHostileInput::archives_recordsNamingOtherPlaces_handledSafely()
{
    using namespace ZipFixture;
    const QByteArray top = "VornExport-0F8FAD5B-D9CB-469F-A165-70867728950E/";
    const QByteArray outside = QFile::encodeName(sentinel() + QStringLiteral("/precious.txt"));
    auto attachment = [](const QByteArray &path) {
        return R"({"id":")" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1()
            + R"(","fileName":"f","filePath":")" + path + R"("})";
    };
    const QByteArray data = R"({"items":[{"title":"t","path":"https://x","category":"c","attachments":[)"
        + attachment("..") + "," + attachment("/") + "," + attachment(outside) + ","
        + attachment(QFile::encodeName(sentinel())) + R"(]}],"categories":["c"]})";
    const QString path = m_home->root() + QStringLiteral("/records.vornbackup");
    writeFile(path,
        build({ file(top + "VornData.json", data), folder(top + "attachments/"),
            file(top + "attachments/precious.txt", "the archive's copy") }));
    const TreeSnapshot::Tree sentinelBefore = TreeSnapshot::take(sentinel());

    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    ConsoleCapture console;
    const RestoreOutcome outcome = backups.restoreBackup(path);
    QVERIFY2(outcome.outcome == Outcome::restored, qPrintable(outcome.error));
    QCOMPARE(store.items().size(), 1);
    const QList<Attachment> restored = store.items().at(0).attachments;
    QCOMPARE(restored.size(), 4);
    // The one name found in the archive now points at a copy in Vorn's folder; the others
    // keep their paths and lead nowhere Vorn would write or delete.
    QCOMPARE(
        QFileInfo(restored.at(2).filePath).absolutePath(), QFileInfo(m_home->attachmentsFolder()).absoluteFilePath());
    QCOMPARE(readFile(restored.at(2).filePath), QByteArray("the archive's copy"));
    for (const Attachment &a : restored)
        store.removeAttachment(store.items().at(0).id, a.id, a.filePath);
    store.deleteItem(store.items().at(0));
    const TreeSnapshot::Tree sentinelAfter = TreeSnapshot::take(sentinel());
    QVERIFY2(sentinelAfter == sentinelBefore, qPrintable(TreeSnapshot::difference(sentinelBefore, sentinelAfter)));
    QVERIFY(QFileInfo::exists(m_home->root()));
}

void TestHostileInput::archives_privateFileNamedByARecord_neverLeavesInAnExport()
{
    using namespace ZipFixture;
    // A received backup names a private key of the user's, with no copy of it in the archive.
    const QString key = m_home->makeFile(QStringLiteral(".ssh/id_ed25519"), "PRIVATE KEY");
    const QByteArray data = R"({"items":[{"title":"t","path":"https://x","category":"c","attachments":[)"
                            R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","fileName":"id_ed25519","filePath":")"
        + QFile::encodeName(key) + R"("}]}],"categories":["c"]})";
    const QString path = m_home->root() + QStringLiteral("/received.vornbackup");
    writeFile(path, build({ file("VornExport-X/VornData.json", data), folder("VornExport-X/attachments/") }));

    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    const RestoreOutcome restoredOutcome = backups.restoreBackup(path);
    QVERIFY2(restoredOutcome.outcome == Outcome::restored, qPrintable(restoredOutcome.error));
    QCOMPARE(store.items().size(), 1);
    const Attachment restored = store.items().first().attachments.first();
    QCOMPARE(
        restored.filePath, QFileInfo(m_home->attachmentsFolder()).absoluteFilePath() + QStringLiteral("/id_ed25519"));
    QVERIFY(!QFileInfo::exists(restored.filePath));

    // Even a record that names the key itself, as a hand-edited data file can, exports nothing of it.
    LinkItem edited = store.items().first();
    edited.id = QUuid::createUuid();
    edited.attachments.first().filePath = key;
    store.addItem(edited);
    const QString out = m_home->root() + QStringLiteral("/out.vornbackup");
    const BackupOutcome outcome = backups.exportBackupTo(out);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(outcome.leftOut, QStringList { QStringLiteral("id_ed25519") });
    QVERIFY(!readFile(out).contains("PRIVATE KEY"));
    QCOMPARE(readFile(key), QByteArray("PRIVATE KEY"));
}

VORN_GUILESS_TEST_MAIN(TestHostileInput)
#include "tst_HostileInput.moc"
