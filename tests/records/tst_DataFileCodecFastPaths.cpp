// The data-file codec writes with its own JSON writer and reads through simdjson, with
// RapidJSON as the reference for what simdjson refuses. These tests hold both fast paths to
// the plain RapidJSON forms on generated records full of awkward text.

#include "TestSupport.h"

#include "records/DataFileCodec.h"
#include "records/JsonSupport.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace TestSupport;

namespace {

// The encoder as it was written with RapidJSON's own writer: the byte-for-byte reference.
QByteArray referenceEncode(const SavedData &data)
{
    using namespace JsonSupport;
    QByteArray out;
    ByteArrayStream stream(out);
    Writer w(stream);
    w.StartObject();
    w.Key("items");
    w.StartArray();
    for (const LinkItem &item : data.items) {
        w.StartObject();
        w.Key("id");
        writeString(w, uuidText(item.id));
        w.Key("title");
        writeString(w, item.title);
        w.Key("path");
        writeString(w, item.path);
        w.Key("category");
        writeString(w, item.category);
        if (item.notes) {
            w.Key("notes");
            writeString(w, *item.notes);
        }
        w.Key("createdAt");
        w.Double(item.createdAt.referenceSeconds());
        w.Key("isFavorite");
        w.Bool(item.isFavorite);
        w.Key("attachments");
        w.StartArray();
        for (const Attachment &a : item.attachments) {
            w.StartObject();
            w.Key("id");
            writeString(w, uuidText(a.id));
            w.Key("fileName");
            writeString(w, a.fileName);
            w.Key("filePath");
            writeString(w, a.filePath);
            w.EndObject();
        }
        w.EndArray();
        w.Key("kind");
        writeString(w, linkKindText(item.kind));
        w.EndObject();
    }
    w.EndArray();
    w.Key("categories");
    w.StartArray();
    for (const QString &c : data.categories)
        writeString(w, c);
    w.EndArray();
    if (data.lastBackupDate) {
        w.Key("lastBackupDate");
        w.Double(data.lastBackupDate->referenceSeconds());
    }
    w.EndObject();
    return out;
}

// Text mixing every class the writer treats apart: control characters, quotes, backslashes,
// slashes, DEL, Latin-1, BMP, surrogate pairs, lone surrogates and runs of plain ASCII.
QString awkwardText(QRandomGenerator &random, int maxLength, bool loneSurrogates)
{
    static const char16_t pieces[] = { u'\0', u'\x01', u'\b', u'\t', u'\n', u'\f', u'\r', u'\x1f', u'"', u'\\', u'/',
        u'\x7f', u'é', u'ß', u'€', u'字', u'\xfeff', u' ', u'a', u'Z' };
    QString text;
    const int length = int(random.bounded(maxLength + 1));
    while (text.size() < length) {
        switch (random.bounded(6)) {
        case 0:
            text += QStringLiteral("plain ascii run of text ");
            break;
        case 1:
            text += QString::fromUcs4(U"\U0001F600\U00010348", 2);
            break;
        case 2:
            if (loneSurrogates)
                text += QChar(random.bounded(2) ? u'\xd800' : u'\xdc00');
            break;
        default:
            text += QChar(pieces[random.bounded(int(std::size(pieces)))]);
        }
    }
    return text;
}

double awkwardNumber(QRandomGenerator &random)
{
    static const double fixed[] = { 0.0, -0.0, 0.1 + 0.2, 1e-300, 5e-324, 1.7976931348623157e308, 787654321.12345678,
        -123456.5, 1e21, 1e22, 123456789012345680000.0, 0.5, 700000000.0 };
    if (random.bounded(2))
        return fixed[random.bounded(int(std::size(fixed)))];
    quint64 bits = random.generate64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return std::isfinite(d) ? d : 1.25;
}

SavedData awkwardData(quint32 seed, int count, bool loneSurrogates)
{
    QRandomGenerator random(seed);
    SavedData data;
    for (int i = 0; i < count; ++i) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = awkwardText(random, 40, loneSurrogates);
        item.path = awkwardText(random, 60, loneSurrogates);
        item.category = awkwardText(random, 10, loneSurrogates);
        if (random.bounded(3))
            item.notes = awkwardText(random, i % 10 == 0 ? 9000 : 300, loneSurrogates);
        item.createdAt = Timestamp::fromReferenceSeconds(awkwardNumber(random));
        item.isFavorite = random.bounded(2);
        item.kind = kAllLinkKinds[size_t(random.bounded(3))];
        for (int a = int(random.bounded(4)); a > 0; --a)
            item.attachments.append({ QUuid::createUuid(), awkwardText(random, 20, loneSurrogates),
                awkwardText(random, 40, loneSurrogates) });
        data.items.append(item);
    }
    data.categories = { awkwardText(random, 12, loneSurrogates), QString(), QStringLiteral("Travail / Clients") };
    if (seed % 2)
        data.lastBackupDate = Timestamp::fromReferenceSeconds(awkwardNumber(random));
    return data;
}

} // namespace

class TestDataFileCodecFastPaths : public QObject
{
    Q_OBJECT

private slots:
    void encode_matchesReferenceWriterByteForByte_data();
    void encode_matchesReferenceWriterByteForByte();
    void streamedEncode_matchesOnePiece_data();
    void streamedEncode_matchesOnePiece();
    void streamedEncode_stopsWhenWritingFails();
    void bigFile_reportsFirstBadFicheInFileOrder();
    void decode_roundTripsGeneratedRecords();
    void decode_acceptsWhatOnlyTheReferenceParserReads_data();
    void decode_acceptsWhatOnlyTheReferenceParserReads();
    void decode_keepsFirstOfDuplicateKeys();
    void encode_writesNullForNonFiniteDates();
};

void TestDataFileCodecFastPaths::encode_matchesReferenceWriterByteForByte_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("loneSurrogates");
    for (quint32 seed : { 1u, 2u, 3u, 4u })
        QTest::addRow("seed %u", seed) << seed << false;
    QTest::newRow("lone surrogates") << 5u << true;
    QTest::newRow("lone surrogates, other seed") << 6u << true;
}

void TestDataFileCodecFastPaths::encode_matchesReferenceWriterByteForByte()
{
    QFETCH(quint32, seed);
    QFETCH(bool, loneSurrogates);
    const SavedData data = awkwardData(seed, 200, loneSurrogates);
    const QByteArray fast = DataFileCodec::encode(data);
    const QByteArray reference = referenceEncode(data);
    if (fast != reference) {
        qsizetype at = 0;
        while (at < fast.size() && at < reference.size() && fast[at] == reference[at])
            ++at;
        QFAIL(qPrintable(
            QStringLiteral("first difference at byte %1: …%2… against …%3…")
                .arg(at)
                .arg(QString::fromLatin1(fast.mid(std::max<qsizetype>(0, at - 20), 40).toPercentEncoding()),
                    QString::fromLatin1(reference.mid(std::max<qsizetype>(0, at - 20), 40).toPercentEncoding()))));
    }
}

void TestDataFileCodecFastPaths::streamedEncode_matchesOnePiece_data()
{
    // Large files are encoded in blocks of 1024 fiches on several threads: around the block
    // and threshold boundaries the pieces must still join into exactly the same text.
    QTest::addColumn<int>("count");
    for (int count : { 0, 1, 1023, 4095, 4096, 4097, 5121, 20000 })
        QTest::addRow("%d fiches", count) << count;
}

void TestDataFileCodecFastPaths::streamedEncode_matchesOnePiece()
{
    QFETCH(int, count);
    SavedData data;
    QRandomGenerator random { quint32(count) };
    for (int i = 0; i < count; ++i) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = awkwardText(random, 12, false);
        item.path = QStringLiteral("/p/%1").arg(i);
        if (i % 3 == 0)
            item.notes = awkwardText(random, i % 997 == 0 ? 5000 : 30, false);
        item.createdAt = Timestamp::fromReferenceSeconds(i * 1.5);
        if (i % 5 == 0)
            item.attachments.append({ QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("/a/f") });
        data.items.append(item);
    }
    data.categories = { QStringLiteral("c") };
    QByteArray joined;
    int pieces = 0;
    QVERIFY(DataFileCodec::encode(data, [&](QByteArrayView piece) {
        joined += piece;
        ++pieces;
        return true;
    }));
    QCOMPARE(joined, DataFileCodec::encode(data));
    QCOMPARE(joined, referenceEncode(data));
    if (count >= 20000)
        QVERIFY(pieces > 1);
    // Files from 4096 fiches up are also read in blocks on several threads.
    QString error;
    const auto back = DataFileCodec::decode(joined, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, data);
}

void TestDataFileCodecFastPaths::bigFile_reportsFirstBadFicheInFileOrder()
{
    QByteArray json = "{\"items\":[";
    for (int i = 0; i < 9000; ++i) {
        if (i)
            json += ',';
        if (i == 5000)
            json += R"({"title":"t","path":"p"})"; // no category
        else if (i == 8000)
            json += R"({"title":1,"path":"p","category":"c"})";
        else
            json += R"({"title":"t","path":"p","category":"c","kind":"url"})";
    }
    json += "],\"categories\":[]}";
    QString error;
    QVERIFY(!DataFileCodec::decode(json, &error));
    QVERIFY2(error.startsWith(QStringLiteral("items[5000] : ")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("category")), qPrintable(error));
}

void TestDataFileCodecFastPaths::streamedEncode_stopsWhenWritingFails()
{
    const SavedData data = awkwardData(21, 9000, false);
    int calls = 0;
    QVERIFY(!DataFileCodec::encode(data, [&](QByteArrayView) { return ++calls < 3; }));
    QCOMPARE(calls, 3); // nothing more is offered once a piece is refused
}

void TestDataFileCodecFastPaths::decode_roundTripsGeneratedRecords()
{
    for (quint32 seed : { 11u, 12u, 13u }) {
        const SavedData data = awkwardData(seed, 300, false);
        QString error;
        const auto back = DataFileCodec::decode(DataFileCodec::encode(data), &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->items.size(), data.items.size());
        for (qsizetype i = 0; i < data.items.size(); ++i) {
            QCOMPARE(back->items[i], data.items[i]);
            // Bit for bit, -0.0 included.
            QCOMPARE(std::signbit(back->items[i].createdAt.referenceSeconds()),
                std::signbit(data.items[i].createdAt.referenceSeconds()));
        }
        QCOMPARE(*back, data);
        // The bare array form goes through the same paths. An unescaped quote never occurs
        // inside a string, so this cut is exact.
        const QByteArray json = DataFileCodec::encode(data);
        const QByteArray array = json.mid(9, json.lastIndexOf("],\"categories\":[") + 1 - 9);
        const auto list = DataFileCodec::decodeItemArray(array, &error);
        QVERIFY2(list, qPrintable(error));
        QCOMPARE(*list, data.items);
    }
}

void TestDataFileCodecFastPaths::decode_acceptsWhatOnlyTheReferenceParserReads_data()
{
    // simdjson refuses these valid (or formerly accepted) files; the reference parser reads them.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("createdAt");
    const QByteArray fiche
        = R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"t","path":"p","category":"c","kind":"file","createdAt":)";
    QTest::newRow("integer beyond 64 bits")
        << QByteArray("{\"items\":[" + fiche + "123456789012345678901234}],\"categories\":[]}")
        << 1.2345678901234568e23;
    QTest::newRow("negative integer beyond 64 bits")
        << QByteArray("{\"items\":[" + fiche + "-9223372036854775809}],\"categories\":[]}") << -9223372036854775808.0;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"items\":[" + fiche + "5.5}],\"categories\":[]}")
                                     << 5.5;
    QTest::newRow("deep nesting in an unknown key") << QByteArray(
        "{\"x\":" + QByteArray(3000, '[') + QByteArray(3000, ']') + ",\"items\":[" + fiche + "2}],\"categories\":[]}")
                                                    << 2.0;
}

void TestDataFileCodecFastPaths::decode_acceptsWhatOnlyTheReferenceParserReads()
{
    QFETCH(QByteArray, json);
    QFETCH(double, createdAt);
    QString error;
    const auto data = DataFileCodec::decode(json, &error);
    QVERIFY2(data, qPrintable(error));
    QCOMPARE(data->items.size(), 1);
    QCOMPARE(data->items[0].createdAt.referenceSeconds(), createdAt);
    QCOMPARE(data->items[0].kind, LinkKind::file);
}

void TestDataFileCodecFastPaths::decode_keepsFirstOfDuplicateKeys()
{
    QString error;
    const auto data = DataFileCodec::decode(
        R"({"items":[{"title":"first","title":"second","path":"p","category":"c","notes":null,"notes":"late","kind":"url"}],"categories":["a"],"categories":["b"]})",
        &error);
    QVERIFY2(data, qPrintable(error));
    QCOMPARE(data->items[0].title, QStringLiteral("first"));
    QVERIFY(!data->items[0].notes); // the first "notes" is null: absent
    QCOMPARE(data->categories, QStringList { QStringLiteral("a") });
}

void TestDataFileCodecFastPaths::encode_writesNullForNonFiniteDates()
{
    // No such date should arise; if one does, the file stays valid JSON and reads back.
    SavedData data;
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("t");
    item.createdAt = Timestamp::fromReferenceSeconds(std::numeric_limits<double>::quiet_NaN());
    data.items = { item };
    data.lastBackupDate = Timestamp::fromReferenceSeconds(std::numeric_limits<double>::infinity());
    const QByteArray json = DataFileCodec::encode(data);
    QVERIFY2(json.contains("\"createdAt\":null"), json.constData());
    QString error;
    const auto back = DataFileCodec::decode(json, &error);
    QVERIFY2(back, qPrintable(error));
    QVERIFY(std::isfinite(back->items[0].createdAt.referenceSeconds()));
    QVERIFY(!back->lastBackupDate);
}

VORN_GUILESS_TEST_MAIN(TestDataFileCodecFastPaths)
#include "tst_DataFileCodecFastPaths.moc"
