/*
 * Checks how the data-file codec turns JSON text into records and back, on small hand-written
 * texts and a few hand-filled records. Decoding gives an optional, empty when the text is refused,
 * with the reason in the error string. The cases on stamps and tombstones pass the same bytes
 * through both overloads of decode, one taking the whole text and one reading a QBuffer, and
 * expect the same records from each. No case leaves anything behind for another, so they can run
 * in any order.
 */
#include "TestSupport.h"

#include "records/DataFileCodec.h"
#include "records/Stamps.h"

#include <QBuffer>

#include <QDir>
#include <QTest>

using namespace TestSupport;

// Qt Test runs each private slot as one test. A slot ending in _data is called first to fill a
// table, and the slot of the same name without the suffix then runs once for each row, so the two
// names of a pair must change together.
class TestDataFileCodec : public QObject
{
    Q_OBJECT

private slots:
    void minimalFiche_getsDefaults();
    void originalProgramStyle_loads();
    void roundTrip_keepsEveryValueAndDateBits();
    void absentOptionals_areNotWritten();
    void kindInference_data();
    void kindInference();
    void badInput_failsWholeFile_data();
    void badInput_failsWholeFile();
    void bareArray_decodesForRestoreOnly();
    void stampsAndTombstones_roundTripThroughBothReaders();
    void bookkeeping_unreadable_isLeftOutNotFatal_data();
    void bookkeeping_unreadable_isLeftOutNotFatal();
};

// The text gives title, path and category alone, so the id, date, favourite mark, attachments,
// notes and kind checked below are values the decoder has to supply itself.
void TestDataFileCodec::minimalFiche_getsDefaults()
{
    // Taken before decoding, so that the date the decoder invents can be held between two clock
    // readings: before <= createdAt <= now.
    const Timestamp before = Timestamp::now();
    QString error;
    const auto data = DataFileCodec::decode(
        R"({"items":[{"title":"T","path":"https://x","category":"C"}],"categories":[]})", &error);
    QVERIFY2(data, qPrintable(error));
    QCOMPARE(data->items.size(), 1);
    const LinkItem &item = data->items.first();
    QVERIFY(!item.id.isNull());
    QVERIFY(item.createdAt >= before && item.createdAt <= Timestamp::now());
    QVERIFY(!item.isFavorite);
    QVERIFY(item.attachments.isEmpty());
    // A missing key leaves the optional unset, which is not the same as an empty note.
    QVERIFY(!item.notes);
    QCOMPARE(item.kind, LinkKind::url);
    QVERIFY(data->categories.isEmpty());
    QVERIFY(!data->lastBackupDate);
}

void TestDataFileCodec::originalProgramStyle_loads()
{
    // Keys in another order, escaped slashes, lower-case UUIDs, integer and fractional dates,
    // explicit nulls and keys this version does not know.
    const QByteArray json = R"({ "lastBackupDate" : 787654321.123456789,
      "categories" : [ "Travail", "Travail \/ Clients" ],
      "extra" : {"nested": [1,2,3]},
      "items" : [ {
        "kind" : "file", "attachments" : [ { "filePath" : "\/home\/u\/Vorn_Attachments\/a.pdf",
                                              "fileName" : "a.pdf", "id" : "0f8fad5b-d9cb-469f-a165-70867728950e" } ],
        "isFavorite" : true, "createdAt" : 700000000, "category" : "Travail \/ Clients",
        "path" : "\/home\/u\/doc.pdf", "title" : "Rapport \u00e9t\u00e9", "id" : "7c9e6679-7425-40de-944b-e07fc1f90ae7",
        "unknown" : 5, "notes" : null },
      { "title" : "B", "path" : "https:\/\/example.org", "category" : "Travail", "isFavorite" : null, "createdAt" : 1.5 } ] })";
    QString error;
    const auto data = DataFileCodec::decode(json, &error);
    QVERIFY2(data, qPrintable(error));
    QCOMPARE(data->categories, (QStringList { "Travail", "Travail / Clients" }));
    // The literal repeats the digits of the text, so both round to the same double. QCOMPARE
    // allows doubles a relative difference of about one in 10^12; the strict check on dates is the
    // byte comparison in the round trip.
    QCOMPARE(data->lastBackupDate->referenceSeconds(), 787654321.123456789);
    const LinkItem &a = data->items.at(0);
    // The text holds this id in lower case and the expected one is in capitals: QUuid compares the
    // value, not the spelling.
    QCOMPARE(a.id, QUuid::fromString(QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7")));
    QCOMPARE(a.title, QStringLiteral("Rapport été"));
    QCOMPARE(a.path, QStringLiteral("/home/u/doc.pdf"));
    QCOMPARE(a.kind, LinkKind::file);
    QVERIFY(a.isFavorite);
    QVERIFY(!a.notes);
    QCOMPARE(a.createdAt.referenceSeconds(), 700000000.0);
    QCOMPARE(a.attachments.size(), 1);
    QCOMPARE(a.attachments.first().filePath, QStringLiteral("/home/u/Vorn_Attachments/a.pdf"));
    const LinkItem &b = data->items.at(1);
    // An explicit null reads like a missing key: false here, and an unset note for the first
    // fiche.
    QVERIFY(!b.isFavorite);
    QCOMPARE(b.createdAt.referenceSeconds(), 1.5);
    QCOMPARE(b.kind, LinkKind::url);
}

void TestDataFileCodec::roundTrip_keepsEveryValueAndDateBits()
{
    SavedData data;
    data.categories = { "Zoo", "été", "a / b" };
    // The sum is 0.30000000000000004 in its shortest exact form. A writer keeping fewer than 17
    // significant digits would store 0.3 and read back another double.
    data.lastBackupDate = Timestamp::fromReferenceSeconds(0.1 + 0.2); // not exactly representable in decimal
    LinkItem item;
    item.id = QUuid::createUuid();
    // One string with each kind of character the writer may have to treat apart: quote, backslash,
    // slash, named escapes, a control character without a short escape, and a character outside
    // the BMP.
    item.title = QStringLiteral("Titre \"cité\" \\ / \n\t\u0001 😀");
    item.path = QStringLiteral("/tmp/x y");
    item.category = QStringLiteral("été");
    item.notes = QStringLiteral("<html><body>n</body></html>");
    item.createdAt = Timestamp::fromReferenceSeconds(787654321.12345678);
    item.isFavorite = true;
    item.kind = LinkKind::directory;
    item.attachments = { { QUuid::createUuid(), "f.txt", "/a/f.txt" }, { QUuid::createUuid(), "g", "/a/g" } };
    data.items = { item, item };
    // The second fiche starts as a copy of the first; it gets its own id and an empty note, so the
    // two must come back as different records.
    data.items[1].id = QUuid::createUuid();
    data.items[1].notes = QString(); // present but empty stays present

    const QByteArray json = DataFileCodec::encode(data);
    // The title contains a line feed, which has to be written as an escape; the encoded file is a
    // single line.
    QVERIFY(!json.contains('\n'));
    QVERIFY(json.contains(uuidText(item.id).toUtf8()));
    QString error;
    const auto back = DataFileCodec::decode(json, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, data);
    // Encoding what was read must give the same bytes, which also shows any difference that the
    // comparison of the records would let pass.
    QCOMPARE(DataFileCodec::encode(*back), json);
}

void TestDataFileCodec::absentOptionals_areNotWritten()
{
    SavedData data;
    LinkItem item;
    item.id = QUuid::createUuid();
    data.items = { item };
    const QByteArray json = DataFileCodec::encode(data);
    QVERIFY(!json.contains("\"notes\""));
    QVERIFY(!json.contains("lastBackupDate"));
    // Unlike the two optionals, an empty list is still written.
    QVERIFY(json.contains("\"attachments\":[]"));
}

void TestDataFileCodec::kindInference_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<LinkKind>("kind");
    // The folder and executable of the running test exist wherever it runs. Qt gives both with
    // forward slashes, so the test can paste them into JSON without escaping backslashes.
    const QString folder = QCoreApplication::applicationDirPath();
    const QString file = QCoreApplication::applicationFilePath();
    QTest::newRow("https") << "https://example.org" << LinkKind::url;
    QTest::newRow("capitals") << "HTTP://EXAMPLE.ORG" << LinkKind::url;
    // The expected kind is url although no "://" follows the letters.
    QTest::newRow("http without scheme separator") << "httpfoo" << LinkKind::url;
    QTest::newRow("existing folder") << folder << LinkKind::directory;
    QTest::newRow("existing file") << file << LinkKind::file;
    // A path that leads nowhere counts as a file, since nothing on the disk says it is a folder.
    // The ftp row ends the same way: it is not taken for a web address.
    QTest::newRow("nothing there") << "/nonexistent/vorn/file" << LinkKind::file;
    QTest::newRow("ftp") << "ftp://x" << LinkKind::file;
}

void TestDataFileCodec::kindInference()
{
    QFETCH(QString, path);
    QFETCH(LinkKind, kind);
    // The rule is asked directly first, so a failure below points to the decoder not applying it.
    QCOMPARE(DataFileCodec::inferKind(path), kind);
    // Decoding applies the same rule to a fiche without "kind".
    const QByteArray json
        = QStringLiteral(R"({"items":[{"title":"t","path":"%1","category":"c"}],"categories":[]})").arg(path).toUtf8();
    QString error;
    const auto data = DataFileCodec::decode(json, &error);
    QVERIFY2(data, qPrintable(error));
    QCOMPARE(data->items.first().kind, kind);
}

// Each row is meant to be refused for one reason, so the text around the fault is kept acceptable
// where it can be.
void TestDataFileCodec::badInput_failsWholeFile_data()
{
    QTest::addColumn<QByteArray>("json");
    const QByteArray good = R"({"title":"t","path":"p","category":"c"})";
    // Puts one fiche into a root that is otherwise complete, so that a refusal can come from the
    // fiche alone. With "good" inside, the result would decode.
    auto wrap = [](const QByteArray &item) { return "{\"items\":[" + item + "],\"categories\":[]}"; };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("NUL bytes") << QByteArray(4096, '\0');
    QTest::newRow("not JSON") << QByteArray("hello");
    QTest::newRow("trailing garbage") << QByteArray(R"({"items":[],"categories":[]} x)");
    QTest::newRow("array root") << QByteArray("[]");
    QTest::newRow("items missing") << QByteArray(R"({"categories":[]})");
    // Null stands for "absent" in optional keys such as notes, but it does not replace a required
    // list.
    QTest::newRow("items null") << QByteArray(R"({"items":null,"categories":[]})");
    QTest::newRow("categories missing") << QByteArray(R"({"items":[]})");
    QTest::newRow("category not string") << QByteArray(R"({"items":[],"categories":[1]})");
    QTest::newRow("lastBackupDate string") << QByteArray(R"({"items":[],"categories":[],"lastBackupDate":"x"})");
    QTest::newRow("title missing") << wrap(R"({"path":"p","category":"c"})");
    QTest::newRow("title number") << wrap(R"({"title":1,"path":"p","category":"c"})");
    QTest::newRow("kind capitals") << wrap(R"({"title":"t","path":"p","category":"c","kind":"URL"})");
    // An empty kind is an unknown kind, not a missing one: it is refused instead of being inferred
    // from the path.
    QTest::newRow("kind empty") << wrap(R"({"title":"t","path":"p","category":"c","kind":""})");
    QTest::newRow("isFavorite string") << wrap(R"({"title":"t","path":"p","category":"c","isFavorite":"true"})");
    QTest::newRow("createdAt string") << wrap(R"({"title":"t","path":"p","category":"c","createdAt":"2020"})");
    QTest::newRow("bad uuid") << wrap(R"({"id":"not-a-uuid","title":"t","path":"p","category":"c"})");
    // QUuid::fromString accepts braces, so the codec has to be stricter than the class it fills.
    QTest::newRow("braced uuid") << wrap(
        R"({"id":"{7c9e6679-7425-40de-944b-e07fc1f90ae7}","title":"t","path":"p","category":"c"})");
    QTest::newRow("attachment lacks filePath") << wrap(
        R"({"title":"t","path":"p","category":"c","attachments":[{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","fileName":"f"}]})");
    // The first fiche is valid. One bad fiche refuses the file; it is not dropped with the others
    // kept.
    QTest::newRow("second fiche bad") << wrap(good + R"(,{"title":"t"})");
    // The byte 0xFF occurs in no valid UTF-8 text, whatever surrounds it.
    QTest::newRow("invalid UTF-8") << wrap(
        QByteArray(R"({"title":"t)") + char(0xff) + R"(","path":"p","category":"c"})");
    // With 200000 levels, a reader that recursed once for each level could exhaust the stack. An
    // ordinary error must come back.
    QTest::newRow("deep nesting") << (QByteArray(200000, '[') + QByteArray(200000, ']'));
}

void TestDataFileCodec::badInput_failsWholeFile()
{
    QFETCH(QByteArray, json);
    QString error;
    QVERIFY(!DataFileCodec::decode(json, &error));
    // The reason must be filled in. The same text is then decoded with a null error pointer, which
    // must refuse it without writing through the pointer.
    QVERIFY(!error.isEmpty());
    // A caller that only asks whether it decodes.
    QVERIFY(!DataFileCodec::decode(json, nullptr));
}

void TestDataFileCodec::bareArray_decodesForRestoreOnly()
{
    const QByteArray json = R"([{"title":"t","path":"https://x","category":"c"}])";
    QString error;
    // The same bytes are refused as a data file and accepted by decodeItemArray, so an array is
    // never mistaken for a whole file.
    QVERIFY(!DataFileCodec::decode(json, &error));
    const auto items = DataFileCodec::decodeItemArray(json, &error);
    QVERIFY2(items, qPrintable(error));
    QCOMPARE(items->size(), 1);
    // The fiches of a bare array follow the usual rules: this one lacks path and category.
    QVERIFY(!DataFileCodec::decodeItemArray(R"([{"title":"t"}])", &error));
}

void TestDataFileCodec::stampsAndTombstones_roundTripThroughBothReaders()
{
    SavedData data;
    data.items = { webFiche(QStringLiteral("a")), webFiche(QStringLiteral("b")) };
    // The inner result feeds the outer call, so the stamp carries a change from each of two
    // machines.
    data.items[0].stamp = Stamps::bumped(Stamps::bumped({}, QStringLiteral("k3f9x0aa")), QStringLiteral("b7"));
    data.categories = { QStringLiteral("Sans catégorie") };
    // A bare tombstone: the fields for the fiche, the machine and the reason keep their defaults.
    data.deleted
        = { { QUuid::createUuid(), Stamps::bumped({}, QStringLiteral("b7")), Timestamp::fromReferenceSeconds(812.5) } };
    // One in the trash: the fiche as deleted, with its copy, where and why it went.
    LinkItem trashed = webFiche(QStringLiteral("Facture mars"), QStringLiteral("Papiers"));
    trashed.notes = QStringLiteral("<p>note</p>");
    trashed.attachments.append(
        { QUuid::createUuid(), QStringLiteral("f.pdf"), QStringLiteral("/home/a/Vorn_Attachments/f.pdf") });
    trashed.stamp = Stamps::bumped({}, QStringLiteral("b7"));
    // The tombstone takes the id of the fiche it holds, and its stamp is bumped from the fiche's
    // own. The id must match: the last part of this test shows a fiche under another id being left
    // out.
    data.deleted.append(
        { trashed.id, Stamps::bumped(trashed.stamp, QStringLiteral("b7")), Timestamp::fromReferenceSeconds(900.25),
            trashed, QStringLiteral("portable-é"), QStringLiteral("Remplacées par la restauration du 19/12/2026") });

    const QByteArray json = DataFileCodec::encode(data);
    QString error;
    const auto whole = DataFileCodec::decode(json, &error);
    QVERIFY2(whole, qPrintable(error));
    QCOMPARE(*whole, data);
    // Nothing above sets the marker; a new SavedData is written with it.
    QVERIFY(whole->stamped);
    // The piecewise reader of the start reads it too, and finds the file as it would write it.
    QByteArray bytes = json;
    // QBuffer keeps the pointer and works on this array, so bytes must outlive it.
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    DataFileCodec::FileReading reading;
    // Reads of 16 bytes are shorter than a single id, so ids, strings and tombstones are all split
    // between reads.
    const auto pieces = DataFileCodec::decode(buffer, &error, &reading, 16);
    QVERIFY2(pieces, qPrintable(error));
    QCOMPARE(*pieces, data);
    // False means that the piecewise reading went to the end without handing the text to the whole
    // decoding.
    QVERIFY(!reading.readWhole);
    QVERIFY(reading.asEncoded);

    // A file of an older Vorn: no marker, read as such by both readers.
    const QByteArray older = R"({"items":[{"title":"T","path":"https://x","category":"C"}],"categories":["C"]})";
    QVERIFY(!DataFileCodec::decode(older, &error)->stamped);
    bytes = older;
    QBuffer olderBuffer(&bytes);
    QVERIFY(olderBuffer.open(QIODevice::ReadOnly));
    QVERIFY(!DataFileCodec::decode(olderBuffer, &error)->stamped);

    // A tombstone of an older Vorn (no fiche, machine or reason), and one whose fiche does not
    // read as one of its id: both bare, the file read.
    const QByteArray id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // Three tombstones share one id. The second holds a fiche with a random other id; the third
    // has a number for its title and another for its machine.
    const QByteArray tombstones = R"({"items":[],"categories":["C"],"deleted":[{"id":")" + id
        + R"(","stamp":{"b7":2},"at":5},{"id":")" + id + R"(","stamp":{},"at":6,"item":{"id":")"
        + uuidText(QUuid::createUuid()).toLatin1() + R"(","title":"T","path":"p","category":"C"}},{"id":")" + id
        + R"(","stamp":{},"at":7,"item":{"title":3},"machine":4}],"stamped":true})";
    for (const bool piecewise : { false, true }) {
        bytes = tombstones;
        QBuffer tombstoneBuffer(&bytes);
        QVERIFY(tombstoneBuffer.open(QIODevice::ReadOnly));
        const auto read
            = piecewise ? DataFileCodec::decode(tombstoneBuffer, &error) : DataFileCodec::decode(tombstones, &error);
        QVERIFY2(read, qPrintable(error));
        // All three are kept: equal ids are not merged while reading, and an unreadable fiche
        // costs the tombstone nothing else.
        QCOMPARE(read->deleted.size(), 3);
        for (const Tombstone &t : read->deleted) {
            QVERIFY(!t.item);
            QVERIFY(t.machine.isEmpty());
            QVERIFY(t.reason.isEmpty());
        }
        QCOMPARE(read->deleted[0].stamp.value(QStringLiteral("b7")), 2);
    }
}

// Each row spoils either the stamp of the fiche or the list of tombstones and leaves the other
// empty but valid.
void TestDataFileCodec::bookkeeping_unreadable_isLeftOutNotFatal_data()
{
    QTest::addColumn<QByteArray>("stamp");
    QTest::addColumn<QByteArray>("deleted");
    // The quotes are part of the value, since it is pasted into the JSON as it is.
    const QByteArray id = "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"";
    QTest::newRow("stamp not an object") << QByteArray("12") << QByteArray("[]");
    QTest::newRow("count not a number") << QByteArray(R"({"ab":"x"})") << QByteArray("[]");
    QTest::newRow("negative count") << QByteArray(R"({"ab":-1})") << QByteArray("[]");
    // The key is a"b once unescaped: valid JSON, but not accepted as a machine name.
    QTest::newRow("machine not plain") << QByteArray(R"({"a\"b":1})") << QByteArray("[]");
    QTest::newRow("deleted not an array") << QByteArray("{}") << QByteArray("7");
    QTest::newRow("tombstone without id") << QByteArray("{}") << QByteArray(R"([{"stamp":{},"at":1}])");
    QTest::newRow("tombstone without date") << QByteArray("{}") << "[{\"id\":" + id + ",\"stamp\":{}}]";
}

void TestDataFileCodec::bookkeeping_unreadable_isLeftOutNotFatal()
{
    // The store's bookkeeping, not the user's data: the fiches are read whatever it holds.
    QFETCH(QByteArray, stamp);
    QFETCH(QByteArray, deleted);
    const QByteArray json = R"({"items":[{"title":"T","path":"https://x","category":"C","stamp":)" + stamp
        + R"(}],"categories":["C"],"deleted":)" + deleted + R"(,"stamped":true})";
    QString error;
    const auto whole = DataFileCodec::decode(json, &error);
    QVERIFY2(whole, qPrintable(error));
    QCOMPARE(whole->items.size(), 1);
    // One bad entry empties the whole stamp, and in the same way one bad tombstone leaves an empty
    // list.
    QVERIFY(whole->items[0].stamp.isEmpty());
    QVERIFY(whole->deleted.isEmpty());
    QByteArray bytes = json;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // The piecewise reader must be as lenient, or the same file would load by one way and fail by
    // the other.
    const auto pieces = DataFileCodec::decode(buffer, &error);
    QVERIFY2(pieces, qPrintable(error));
    QCOMPARE(pieces->items.size(), 1);
    QVERIFY(pieces->items[0].stamp.isEmpty());
    QVERIFY(pieces->deleted.isEmpty());
}

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp: the
// generated code needs to see the class.
VORN_GUILESS_TEST_MAIN(TestDataFileCodec)
#include "tst_DataFileCodec.moc"
