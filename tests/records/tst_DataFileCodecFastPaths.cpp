// The data-file codec writes with its own JSON writer and reads through simdjson, with
// RapidJSON as the reference for what simdjson refuses; files are read piece by piece. These
// tests hold the fast paths to the plain forms on generated records full of awkward text.

#include "TestSupport.h"

#include "platform/WorkerPool.h"
#include "records/DataFileCodec.h"
#include "records/JsonSupport.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace TestSupport;

namespace
{

// The encoder as it was written with RapidJSON's own writer: the byte-for-byte reference.
QByteArray referenceEncode(const SavedData &data)
{
    using namespace JsonSupport;
    // The order of the keys, and which of them are left out, is part of the comparison. A key
    // added to the encoder has to be added here at the same place.
    QByteArray out;
    ByteArrayStream stream(out);
    Writer w(stream);
    // Writes one count for each machine, in the order of the container. Counts go through Double,
    // so 2 is written as 2.0.
    const auto writeStamp = [&w](const VersionStamp &stamp) {
        w.StartObject();
        for (auto it = stamp.cbegin(); it != stamp.cend(); ++it) {
            const QByteArray machine = it.key().toLatin1();
            w.Key(machine.constData(), rapidjson::SizeType(machine.size()));
            w.Double(double(it.value()));
        }
        w.EndObject();
    };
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
        // Tests whether a note is set, not whether it has text: an empty note is written as "".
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
        // An empty stamp is left out of a fiche, whereas a tombstone below writes its stamp even
        // when empty.
        if (!item.stamp.isEmpty()) {
            w.Key("stamp");
            writeStamp(item.stamp);
        }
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
    // No "deleted" key at all when there are no tombstones, rather than an empty array.
    if (!data.deleted.isEmpty()) {
        w.Key("deleted");
        w.StartArray();
        // Writes id, stamp and date only. That is enough for the tombstones of awkwardData, which
        // have no fiche, machine or reason; giving them one would require the same keys here.
        for (const Tombstone &t : data.deleted) {
            w.StartObject();
            w.Key("id");
            writeString(w, uuidText(t.id));
            w.Key("stamp");
            writeStamp(t.stamp);
            w.Key("at");
            w.Double(t.at.referenceSeconds());
            w.EndObject();
        }
        w.EndArray();
    }
    if (data.stamped) {
        w.Key("stamped");
        w.Bool(true);
    }
    w.EndObject();
    return out;
}

// Text mixing every class the writer treats apart: control characters, quotes, backslashes,
// slashes, DEL, Latin-1, BMP, surrogate pairs, lone surrogates and runs of plain ASCII.
QString awkwardText(QRandomGenerator &random, int maxLength, bool loneSurrogates)
{
    // The array holds a NUL as its first element, so its length comes from std::size and never
    // from a terminator.
    static const char16_t pieces[] = { u'\0', u'\x01', u'\b', u'\t', u'\n', u'\f', u'\r', u'\x1f', u'"', u'\\', u'/',
        u'\x7f', u'é', u'ß', u'€', u'字', u'\xfeff', u' ', u'a', u'Z' };
    QString text;
    // bounded() excludes its limit, hence the + 1: the target lies between 0 and maxLength. The
    // text may pass it, as pieces are added whole: with a target of 10, one plain run already
    // gives 24 characters.
    const int length = int(random.bounded(maxLength + 1));
    while (text.size() < length) {
        // Draws 3, 4 and 5 fall to the default, so about half the turns add a single character
        // from the table.
        switch (random.bounded(6)) {
        case 0:
            text += QStringLiteral("plain ascii run of text ");
            break;
        case 1:
            // Two code points outside the BMP, which become four UTF-16 units in the string.
            text += QString::fromUcs4(U"\U0001F600\U00010348", 2);
            break;
        // Without lone surrogates this turn adds nothing and the loop draws again. With them, a
        // high one followed by a low one can still form a valid pair by chance.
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
    // Includes both zeros, the smallest and the largest double, and values on either side of where
    // a number may change its written form.
    static const double fixed[] = { 0.0, -0.0, 0.1 + 0.2, 1e-300, 5e-324, 1.7976931348623157e308, 787654321.12345678,
        -123456.5, 1e21, 1e22, 123456789012345680000.0, 0.5, 700000000.0 };
    if (random.bounded(2))
        return fixed[random.bounded(int(std::size(fixed)))];
    // Any 64 bits seen as a double, copied with memcpy because a pointer cast would break the
    // aliasing rules. About one pattern in 2048 is an infinity or a NaN, and 1.25 takes its place,
    // so the result is always finite.
    quint64 bits = random.generate64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return std::isfinite(d) ? d : 1.25;
}

SavedData awkwardData(quint32 seed, int count, bool loneSurrogates)
{
    // Texts, numbers and choices repeat for the same seed. The ids do not: createUuid gives new
    // ones on each run, so the encoded bytes differ between runs while the shape of the data
    // stays.
    QRandomGenerator random(seed);
    SavedData data;
    for (int i = 0; i < count; ++i) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = awkwardText(random, 40, loneSurrogates);
        item.path = awkwardText(random, 60, loneSurrogates);
        item.category = awkwardText(random, 10, loneSurrogates);
        // Two fiches in three have a note, and each tenth fiche may have a long one, up to about
        // 9000 characters.
        if (random.bounded(3))
            item.notes = awkwardText(random, i % 10 == 0 ? 9000 : 300, loneSurrogates);
        item.createdAt = Timestamp::fromReferenceSeconds(awkwardNumber(random));
        item.isFavorite = random.bounded(2);
        item.kind = kAllLinkKinds[size_t(random.bounded(3))];
        // Between none and three attachments.
        for (int a = int(random.bounded(4)); a > 0; --a)
            item.attachments.append({ QUuid::createUuid(), awkwardText(random, 20, loneSurrogates),
                awkwardText(random, 40, loneSurrogates) });
        // Stamps of one machine or two, with counts of any size.
        if (random.bounded(3) == 0)
            item.stamp.insert(QStringLiteral("k3f9x0aa"), 1 + random.bounded(1 << 30));
        // Drawn apart from the machine above, so a fiche can end up with no stamp, either machine,
        // or both.
        if (random.bounded(4) == 0)
            item.stamp.insert(QStringLiteral("b7"), 1 + random.bounded(9));
        data.items.append(item);
    }
    // The null string in the middle is written as "" and reads back as an empty one, which QString
    // treats as equal.
    data.categories = { awkwardText(random, 12, loneSurrogates), QString(), QStringLiteral("Travail / Clients") };
    // Odd seeds have a backup date and even seeds have none; tests that depend on the date choose
    // or set it accordingly.
    if (seed % 2)
        data.lastBackupDate = Timestamp::fromReferenceSeconds(awkwardNumber(random));
    for (int t = int(random.bounded(3)); t > 0; --t)
        data.deleted.append({ QUuid::createUuid(), { { QStringLiteral("b7"), 1 + random.bounded(99) } },
            Timestamp::fromReferenceSeconds(awkwardNumber(random)) });
    return data;
}

// What one decoding gave, in a form that two ways of reading can be compared by. The two flags are
// filled by the piecewise reading and stay false after a whole decoding.
struct Outcome {
    std::optional<SavedData> data;
    QString error;
    bool readWhole = false;
    bool asEncoded = false;
};

Outcome decodeWhole(const QByteArray &json)
{
    Outcome outcome;
    outcome.data = DataFileCodec::decode(json, &outcome.error);
    return outcome;
}

// Reads the text back piece by piece, as from a file.
Outcome decodePiecewise(const QByteArray &json, qsizetype chunkBytes)
{
    // setData gives the buffer its own value, so the caller's text stays as it is.
    QBuffer in;
    in.setData(json);
    if (!in.open(QIODevice::ReadOnly))
        qFatal("cannot open the buffer");
    Outcome outcome;
    DataFileCodec::FileReading reading;
    outcome.data = DataFileCodec::decode(in, &outcome.error, &reading, chunkBytes);
    // The flags are copied even when decoding failed: the tests also check that a bad file was
    // left to the whole decoding.
    outcome.readWhole = reading.readWhole;
    outcome.asEncoded = reading.asEncoded;
    return outcome;
}

// The same records or the same error. What the decoder invents for a missing value (a new
// id, the current date) differs from one decoding to the next and is not compared.
bool sameOutcome(const Outcome &a, const Outcome &b, const QByteArray &json)
{
    // Error texts must be equal, not merely both present, so a position or a key named in one must
    // be named in the other.
    if (a.error != b.error || a.data.has_value() != b.data.has_value())
        return false;
    if (!a.data)
        return true;
    if (a.data->categories != b.data->categories || a.data->lastBackupDate != b.data->lastBackupDate
        || a.data->items.size() != b.data->items.size())
        return false;
    // Read after both decodings, so a date that either of them invented lies a little before it.
    const double now = Timestamp::now().referenceSeconds();
    // Asked only when two ids differ. An id taken from the text would be the same on both sides,
    // so one that is nowhere in the text was made up by the decoder.
    const auto invented = [&](const QUuid &id) { return !json.contains(uuidText(id).toUtf8()); };
    const auto recent = [&](Timestamp t) { return std::abs(t.referenceSeconds() - now) < 3600; };
    for (qsizetype i = 0; i < a.data->items.size(); ++i) {
        const LinkItem &x = a.data->items[i];
        // A copy, so that invented values can be evened out before the fiches are compared as a
        // whole.
        LinkItem y = b.data->items[i];
        // Both sides must be invented. For a fiche without id, two decodings give two random ids
        // and y takes that of x; if one side had read a real id, the ids stay different and the
        // comparison fails.
        if (x.id != y.id && invented(x.id) && invented(y.id))
            y.id = x.id;
        // The same for dates, with an hour of margin. A date lost by one reader is caught when the
        // text holds an old one, as that is not recent.
        if (x.createdAt != y.createdAt && recent(x.createdAt) && recent(y.createdAt))
            y.createdAt = x.createdAt;
        if (x != y)
            return false;
    }
    return true;
}

QString describe(const Outcome &o)
{
    return o.data ? QStringLiteral("%1 fiches").arg(o.data->items.size()) : QStringLiteral("error: ") + o.error;
}

// Keeps every thread of the worker pool busy until it goes, as long work elsewhere would.
class BusyPool
{
public:
    // Starts one job for each worker. A job first reports that it runs, then blocks until the
    // destructor; in the other order, waitUntilBusy would wait for permits that never come.
    BusyPool()
    {
        for (int i = int(WorkerPool::workerCount()); i > 0; --i) {
            m_jobs.push_back(WorkerPool::start([this] {
                m_begun.release();
                m_open.acquire();
            }));
        }
    }
    ~BusyPool()
    {
        // One permit for each job, released while both semaphores still exist. With fewer, a
        // thread would stay blocked in acquire.
        m_open.release(int(m_jobs.size()));
        m_jobs.clear();
    }
    // The jobs hold the address of this object, so it must not move.
    Q_DISABLE_COPY_MOVE(BusyPool)

    [[nodiscard]] bool waitUntilBusy() { return m_begun.tryAcquire(int(m_jobs.size()), 60000); }

private:
    // Counts the jobs that have begun. waitUntilBusy takes one permit for each job and gives up
    // after 60 seconds.
    QSemaphore m_begun;
    // Starts with no permits, which is what keeps the workers blocked.
    QSemaphore m_open;
    // Declared after the semaphores the jobs use, so that it is destroyed before them.
    std::vector<WorkerPool::Job<void>> m_jobs;
};

} // namespace

// The slots work in three groups: encoding against referenceEncode, decoding of what was encoded
// or of texts simdjson refuses, and piecewise reading against whole decoding through sameOutcome.
// The last group takes the whole decoding as its standard, so the earlier ones have to hold for it
// to mean much.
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
    void piecewiseDecode_matchesWholeText_data();
    void piecewiseDecode_matchesWholeText();
    void piecewiseDecode_matchesWholeTextOnGeneratedFiles();
    void piecewiseDecode_agreesOnEveryDamage();
    void busyPool_sameTextRecordsAndErrors();
    void piecewiseDecode_manyPiecesManyTimes_sameRecords();
    void piecewiseDecode_tellsWhetherTheFileIsAsEncoded_data();
    void piecewiseDecode_tellsWhetherTheFileIsAsEncoded();
};

void TestDataFileCodecFastPaths::encode_matchesReferenceWriterByteForByte_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("loneSurrogates");
    for (quint32 seed : { 1u, 2u, 3u, 4u })
        QTest::addRow("seed %u", seed) << seed << false;
    // Half a surrogate pair has no valid UTF-8 form, so in these rows the two writers must also
    // agree on what they put in its place.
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
    // Looks for the first difference itself, since these texts are far too long for a printed
    // comparison to help.
    if (fast != reference) {
        qsizetype at = 0;
        // Stops at the end of the shorter text, so when one is the start of the other the position
        // reported is that length.
        while (at < fast.size() && at < reference.size() && fast[at] == reference[at])
            ++at;
        // Shows 40 bytes of each text, from 20 before the difference; for a difference at byte 5
        // the start is held at 0. Percent encoding keeps control bytes readable.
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
    // 4095, 4096 and 4097 lie around the threshold. 5121 is 5 x 1024 + 1, which leaves a last
    // block of one fiche, and 20000 makes 19 full blocks and one of 544. With 0 there is no comma
    // to place at all.
    for (int count : { 0, 1, 1023, 4095, 4096, 4097, 5121, 20000 })
        QTest::addRow("%d fiches", count) << count;
}

void TestDataFileCodecFastPaths::streamedEncode_matchesOnePiece()
{
    QFETCH(int, count);
    SavedData data;
    // The count is also the seed, so a failing row can be repeated with the same texts.
    QRandomGenerator random { quint32(count) };
    for (int i = 0; i < count; ++i) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = awkwardText(random, 12, false);
        item.path = QStringLiteral("/p/%1").arg(i);
        // Long notes need an index divisible by both 3 and 997, so they come once in 2991 fiches
        // and make some blocks much larger than others.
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
    // The view does not own its bytes, so each piece is copied at once. Returning true asks for
    // the next one.
    QVERIFY(DataFileCodec::encode(data, [&](QByteArrayView piece) {
        joined += piece;
        ++pieces;
        return true;
    }));
    QCOMPARE(joined, DataFileCodec::encode(data));
    QCOMPARE(joined, referenceEncode(data));
    // More than one piece is required of the largest file alone; a smaller one may come in a
    // single piece.
    if (count >= 20000)
        QVERIFY(pieces > 1);
    // Files from 4096 fiches up are also read in blocks on several threads.
    QString error;
    // This also compares the records, so two writers that lost the same value would not pass.
    const auto back = DataFileCodec::decode(joined, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(*back, data);
}

void TestDataFileCodecFastPaths::bigFile_reportsFirstBadFicheInFileOrder()
{
    // Two faults, at 5000 and 8000. In blocks of 1024 they fall into blocks 4 and 7, which
    // different threads may build, so the later one can be found first.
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
    // The index must be that of the earlier fault, counted from the start of the file and not of
    // its block.
    QVERIFY2(error.startsWith(QStringLiteral("items[5000] : ")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("category")), qPrintable(error));
}

void TestDataFileCodecFastPaths::streamedEncode_stopsWhenWritingFails()
{
    // Enough fiches for the encoder to offer at least three pieces; with fewer the refusal below
    // would never happen.
    const SavedData data = awkwardData(21, 9000, false);
    int calls = 0;
    // Accepts the first and second pieces and refuses the third, which encode has to pass on as
    // false.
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
        // Goes fiche by fiche before the whole comparison, so a failure stops at the first record
        // that differs.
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
        // The prefix {"items": is 9 bytes long, so the cut starts at the opening bracket. The
        // search finds the closing one; + 1 includes it and - 9 turns the position into a length.
        // With no fiches the bracket is at 10, and 10 + 1 - 9 gives the 2 bytes of [].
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
    // Left open after createdAt: each row adds its number and the closing brace.
    const QByteArray fiche
        = R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"t","path":"p","category":"c","kind":"file","createdAt":)";
    // Above 2^64, about 1.8e19, so no 64-bit integer holds it and it has to be read as the nearest
    // double.
    QTest::newRow("integer beyond 64 bits")
        << QByteArray("{\"items\":[" + fiche + "123456789012345678901234}],\"categories\":[]}")
        << 1.2345678901234568e23;
    // One below the smallest signed 64-bit integer. Doubles are 1024 or more apart there, so it
    // rounds to -2^63, the value expected.
    QTest::newRow("negative integer beyond 64 bits")
        << QByteArray("{\"items\":[" + fiche + "-9223372036854775809}],\"categories\":[]}") << -9223372036854775808.0;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"items\":[" + fiche + "5.5}],\"categories\":[]}")
                                     << 5.5;
    // 3000 levels exceed simdjson's default depth of 1024. The key is unknown, yet its value must
    // still be passed over to reach the items.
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
    // Reading the file is not enough: the number must not be cut to the range of an integer.
    QCOMPARE(data->items[0].createdAt.referenceSeconds(), createdAt);
    QCOMPARE(data->items[0].kind, LinkKind::file);
}

void TestDataFileCodecFastPaths::decode_keepsFirstOfDuplicateKeys()
{
    QString error;
    // Keys are repeated in a fiche and in the root. A reader that assigned at each occurrence
    // would keep the last one, and the two parsers would then disagree on the same file.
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
    // JSON has no form for NaN or infinity; written as they are, they would make the whole file
    // unreadable.
    item.createdAt = Timestamp::fromReferenceSeconds(std::numeric_limits<double>::quiet_NaN());
    data.items = { item };
    data.lastBackupDate = Timestamp::fromReferenceSeconds(std::numeric_limits<double>::infinity());
    const QByteArray json = DataFileCodec::encode(data);
    QVERIFY2(json.contains("\"createdAt\":null"), json.constData());
    QString error;
    const auto back = DataFileCodec::decode(json, &error);
    QVERIFY2(back, qPrintable(error));
    // The null counts as a missing date, so the decoder supplies one of its own, while the
    // optional backup date is simply absent.
    QVERIFY(std::isfinite(back->items[0].createdAt.referenceSeconds()));
    QVERIFY(!back->lastBackupDate);
}

void TestDataFileCodecFastPaths::piecewiseDecode_matchesWholeText_data()
{
    QTest::addColumn<QByteArray>("json");
    // Whether the file is read piece by piece (1), left to the whole decoding (0), or either,
    // depending on where the pieces are cut (-1).
    QTest::addColumn<int>("piecewise");
    // The strings hold a comma, brackets and an escaped quote, so a scan for the end of a fiche
    // that did not keep track of strings would cut it too early.
    const QByteArray f
        = R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","title":"t,]}","path":"p\"]","category":"c","kind":"url","createdAt":1.5})";
    // The title is one escaped backslash. The quote after it closes the string, although a
    // backslash stands just before it.
    const QByteArray g
        = R"({"id":"1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed","title":"\\","path":"q","category":"c","kind":"file","createdAt":2})";
    const QByteArray cats = R"("categories":["b","a"])";
    // Builds a file with the usual categories after the items; rest goes behind them and so starts
    // with its own comma. root(f) gives {"items":[f],"categories":["b","a"]}.
    const auto root = [&](const QByteArray &items, const QByteArray &rest = QByteArray()) {
        return QByteArray("{\"items\":[" + items + "]," + cats + rest + "}");
    };
    QTest::newRow("empty") << QByteArray(R"({"items":[],"categories":[]})") << 1;
    QTest::newRow("two fiches") << root(f + "," + g, R"(,"lastBackupDate":12.25)") << 1;
    // The categories and the date come before the first fiche, so the reader cannot count on
    // having seen the items by then.
    QTest::newRow("keys in another order")
        << QByteArray("{" + cats + R"(,"lastBackupDate":null,"items":[)" + g + "," + f + "]}") << 1;
    QTest::newRow("whitespace everywhere")
        << QByteArray(" \r\n\t{ \"items\" :\n[ " + f + " ,\n\t" + g + " ] , " + cats + " }\n ") << 1;
    // A value under an unknown key has to be skipped whole. These hold brackets in strings, nested
    // arrays and objects, and each simple type.
    QTest::newRow("unknown keys of every kind") << root(
        f, R"(,"x":{"a":["]","}",{"b":"\"]"}],"c":{}},"n":-1.5e3,"t":true,"u":false,"z":null,"s":"a,b]}","e":[])")
                                                << 1;
    // Repeated keys are valid, and the first one counts. They are left to the whole decoding,
    // which settles that in one place.
    QTest::newRow("repeated items key") << QByteArray("{\"items\":[" + f + "],\"items\":[]," + cats + "}") << 0;
    QTest::newRow("repeated categories key") << QByteArray(root(f, R"(,"categories":["z"])")) << 0;
    QTest::newRow("repeated date key") << QByteArray(root(f, R"(,"lastBackupDate":1,"lastBackupDate":2)")) << 0;
    QTest::newRow("escaped root key") << QByteArray("{\"ite\\u006ds\":[" + f + "]," + cats + "}") << 0;
    QTest::newRow("non-ASCII root key") << QByteArray(root(f, R"(,"clé":1)")) << 0;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" + root(f)) << 0;
    QTest::newRow("integer beyond 64 bits") << root(QByteArray(f).replace("1.5}", "123456789012345678901234}")) << 0;
    QTest::newRow("deep nesting") << root(f, ",\"d\":" + QByteArray(3000, '[') + QByteArray(3000, ']')) << 0;
    // The id and the date are invented anew by each decoding; sameOutcome makes allowance for
    // that.
    QTest::newRow("fiche without id or date") << root(R"({"title":"t","path":"https://x","category":"c"})") << 1;
    QTest::newRow("items null") << QByteArray("{\"items\":null," + cats + "}") << 0;
    QTest::newRow("items an object") << QByteArray("{\"items\":{}," + cats + "}") << 0;
    QTest::newRow("no categories") << QByteArray("{\"items\":[" + f + "]}") << 0;
    QTest::newRow("categories of numbers") << QByteArray("{\"items\":[" + f + "],\"categories\":[1]}") << 0;
    QTest::newRow("date a string") << root(f, R"(,"lastBackupDate":"x")") << 0;
    // From here on most rows are refused. Expecting 0 means the error comes from the whole
    // decoding, so it reads the same whichever way the file was opened.
    QTest::newRow("bad fiche") << root(f + R"(,{"title":1,"path":"p","category":"c"})") << 0;
    QTest::newRow("trailing comma") << root(f + "," + g + ",") << 0;
    QTest::newRow("leading comma") << root("," + f) << 0;
    QTest::newRow("double comma") << root(f + ",," + g) << 0;
    QTest::newRow("missing comma") << root(f + " " + g) << 0;
    QTest::newRow("comma alone") << root(",") << 0;
    // The array is closed by a brace: counting depth without the kind of bracket would find this
    // balanced.
    QTest::newRow("mismatched brackets") << root(R"({"title":["t"}})") << 0;
    QTest::newRow("unterminated string") << QByteArray(R"({"items":[{"title":"t)") << 0;
    QTest::newRow("truncated root") << QByteArray("{\"items\":[" + f + "]," + cats) << 0;
    QTest::newRow("garbage after the root") << QByteArray(root(f) + "x") << 0;
    QTest::newRow("two roots") << QByteArray(root(f) + root(g)) << 0;
    // The form feed is not among the four characters JSON allows as whitespace.
    QTest::newRow("form feed between fiches") << root(f + ",\f" + g) << 0;
    // 0xC3 opens a sequence of two bytes, and the parenthesis cannot be its second.
    QTest::newRow("invalid UTF-8 in a fiche") << root(QByteArray(f).replace("t,]}", "t\xC3(")) << 0;
    QTest::newRow("raw control byte in a fiche") << root(QByteArray(f).replace("t,]}", "t\x01")) << 0;
    QTest::newRow("bare array") << QByteArray("[" + f + "]") << 0;
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("only whitespace") << QByteArray(" \n ") << 0;
    // Where one fiche ends and the next begins, as the encoder writes it, inside strings (it
    // cannot be there unescaped), between attachments, and deeper than the items array.
    QTest::newRow("fiche boundary inside strings") << root(
        QByteArray(f).replace("t,]}", R"(},{\"id\":\"1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed\",\"title\":\")") + "," + g)
                                                   << 1;
    // Attachments also follow one another as objects starting with an id, but their next key is
    // fileName where a fiche has title.
    QTest::newRow("attachments between fiches") << root(
        QByteArray(f).replace(R"("kind":"url")",
            R"("attachments":[{"id":"1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed","fileName":"a","filePath":"/a"},{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","fileName":"b","filePath":"/b"}],"kind":"url")")
        + "," + g) << 1;
    // Here the bytes are exactly those between two fiches, but inside one. A cut may fall on them,
    // and the text is then left to the whole decoding, so either way of reading is accepted.
    QTest::newRow("fiche-shaped objects inside a fiche") << root(
        QByteArray(f).replace(R"("kind":"url")",
            R"("x":[[{"id":"1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed","title":"a"},{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","title":"b"}]],"kind":"url")")
        + "," + g) << -1;
    QTest::newRow("fiche-shaped objects after the items") << root(f + "," + g,
        R"(,"x":[{"id":"1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed","title":"a"},{"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","title":"b"}])")
                                                          << -1;
}

// Whatever the text, and wherever the reads and cuts fall, reading a file piece by piece
// gives what decoding the whole text gives: the same records or the same error.
void TestDataFileCodecFastPaths::piecewiseDecode_matchesWholeText()
{
    QFETCH(QByteArray, json);
    QFETCH(int, piecewise);
    const Outcome whole = decodeWhole(json);
    // A size of 1 puts a read boundary between any two bytes, inside escapes and multi-byte
    // characters too; 1 << 20 takes each of these texts in one read.
    for (qsizetype chunk : { 1, 2, 5, 64, 1 << 20 }) {
        const Outcome read = decodePiecewise(json, chunk);
        QVERIFY2(sameOutcome(read, whole, json),
            qPrintable(QStringLiteral("chunk %1: %2 against %3").arg(chunk).arg(describe(read), describe(whole))));
        // The column and the flag run opposite ways: 1 expects readWhole to be false. The rows
        // with -1 compare the outcome alone.
        if (piecewise >= 0)
            QCOMPARE(read.readWhole, piecewise == 0);
    }
}

void TestDataFileCodecFastPaths::piecewiseDecode_matchesWholeTextOnGeneratedFiles()
{
    // A few megabytes, so that the file is cut in several pieces at the default size too.
    const QByteArray big = DataFileCodec::encode(awkwardData(31, 6000, true));
    // 3 << 20 is 3145728 bytes, so even reads of 1 << 20 need more than three.
    QVERIFY(big.size() > (3 << 20));
    SavedData data = awkwardData(32, 40, false);
    // Encoded before the dates are replaced below, so this text keeps the awkward numbers.
    const QByteArray small = DataFileCodec::encode(data);
    // The same values laid out otherwise: keys sorted (categories first), indented with
    // CR LF and tabs. Dates that this writer would turn into integers beyond 64 bits, which
    // simdjson leaves to the reference, are set to plain ones.
    for (qsizetype i = 0; i < data.items.size(); ++i)
        data.items[i].createdAt = Timestamp::fromReferenceSeconds(700000000.25 + double(i));
    // A line feed inside a string is written as an escape, so the replacement touches the layout
    // and no value.
    const QByteArray laidOut
        = QJsonDocument::fromJson(DataFileCodec::encode(data)).toJson(QJsonDocument::Indented).replace("\n", "\r\n\t");
    QVERIFY(laidOut.size() > small.size());
    const struct {
        QByteArray json;
        QList<qsizetype> chunks;
    } cases[] = { { big, { 4096, 1 << 20 } }, { small, { 1, 3, 1000 } }, { laidOut, { 1, 7, 1 << 20 } } };
    // A bad fiche four fifths in: the pieces being built on other threads are dropped, and
    // the error is the whole decoding's.
    QByteArray bad = big;
    // Put before the real key of a fiche. The first of two equal keys counts, so the 0 is what
    // gets read, and it is not a boolean.
    bad.insert(bad.indexOf("\"isFavorite\":", bad.size() * 4 / 5), "\"isFavorite\":0,");
    const Outcome badWhole = decodeWhole(bad);
    QVERIFY(!badWhole.data && badWhole.error.contains(QStringLiteral("isFavorite")));
    for (qsizetype chunk : { 4096, 1 << 20 }) {
        const Outcome read = decodePiecewise(bad, chunk);
        // readWhole must be true: the piecewise reading gave up and the whole decoding produced
        // the error.
        QVERIFY(sameOutcome(read, badWhole, bad) && read.readWhole);
    }
    for (const auto &c : cases) {
        const Outcome whole = decodeWhole(c.json);
        QVERIFY2(whole.data, qPrintable(whole.error));
        for (qsizetype chunk : c.chunks) {
            const Outcome piecewise = decodePiecewise(c.json, chunk);
            QVERIFY2(sameOutcome(piecewise, whole, c.json),
                qPrintable(QStringLiteral("chunk %1: %2").arg(chunk).arg(describe(piecewise))));
            QVERIFY2(
                !piecewise.readWhole, qPrintable(QStringLiteral("%1 bytes, chunk %2").arg(c.json.size()).arg(chunk)));
            // The third text holds readable records in another layout, so it is read piece by
            // piece and still reported as different from what encode writes.
            QCOMPARE(piecewise.asEncoded, c.json != laidOut);
        }
    }
}

// What is spread over the worker pool (encoding in blocks, building the records of a whole
// text in blocks or of a file piece by piece) is done on the calling thread alone when the
// pool has no thread to spare: it still ends, with the same text, records and errors.
void TestDataFileCodecFastPaths::busyPool_sameTextRecordsAndErrors()
{
    const SavedData data = awkwardData(41, 6000, false);
    const QByteArray json = DataFileCodec::encode(data);
    QByteArray bad = json;
    bad.insert(bad.indexOf("\"isFavorite\":", bad.size() * 4 / 5), "\"isFavorite\":0,");
    // The results to compare with are made while the pool is still free; after BusyPool they would
    // come from the same single thread as those under test.
    const Outcome whole = decodeWhole(json);
    const Outcome badWhole = decodeWhole(bad);
    QVERIFY2(whole.data, qPrintable(whole.error));
    QVERIFY(!badWhole.data);

    BusyPool busy;
    // Without this wait a worker might still be free, and the work below could be shared out after
    // all.
    QVERIFY(busy.waitUntilBusy());
    QByteArray streamed;
    QVERIFY(DataFileCodec::encode(data, [&](QByteArrayView piece) {
        streamed += piece;
        return true;
    }));
    QCOMPARE(streamed, json);
    QVERIFY(sameOutcome(decodeWhole(json), whole, json));
    QVERIFY(sameOutcome(decodeWhole(bad), badWhole, bad));
    for (qsizetype chunk : { 4096, 1 << 20 }) {
        const Outcome piecewise = decodePiecewise(json, chunk);
        QVERIFY2(sameOutcome(piecewise, whole, json), qPrintable(describe(piecewise)));
        // A full pool is no reason to fall back: the calling thread builds the pieces itself.
        QVERIFY(!piecewise.readWhole);
        QVERIFY(piecewise.asEncoded);
        const Outcome badPiecewise = decodePiecewise(bad, chunk);
        QVERIFY(sameOutcome(badPiecewise, badWhole, bad) && badPiecewise.readWhole);
    }
}

// Many small pieces handed between the reading and the builders, again and again: every
// hand-over (a piece built while the reading waits, or while it takes the pieces before)
// ends, with the same records.
void TestDataFileCodecFastPaths::piecewiseDecode_manyPiecesManyTimes_sameRecords()
{
    const SavedData data = awkwardData(42, 4000, false);
    const QByteArray json = DataFileCodec::encode(data);
    const Outcome whole = decodeWhole(json);
    QVERIFY2(whole.data, qPrintable(whole.error));
    // The timing of the hand-overs changes from one round to the next, so a single pass could miss
    // a bad order.
    for (int round = 0; round < 40; ++round) {
        const Outcome piecewise = decodePiecewise(json, 4096);
        QVERIFY2(sameOutcome(piecewise, whole, json), qPrintable(describe(piecewise)));
        QVERIFY(!piecewise.readWhole);
    }
}

// Every truncation and every change of one byte into a structural character of a small
// file: the piecewise reading never accepts what the whole decoding refuses, nor the reverse.
void TestDataFileCodecFastPaths::piecewiseDecode_agreesOnEveryDamage()
{
    // Three fiches keep the file short: for n bytes there are up to 11n damaged texts, and each is
    // decoded three times.
    SavedData data = awkwardData(33, 3, false);
    // Quotes, backslashes and brackets inside a string, so that damage to one byte can open or
    // close the string at many places.
    data.items[1].notes = QStringLiteral("\"quoted\" \\ back\\slash [x] {y} , end");
    data.lastBackupDate = Timestamp::fromReferenceSeconds(1.5);
    const QByteArray json = DataFileCodec::encode(data);
    int accepted = 0;
    // Returns false at the first disagreement, which ends the loops: further failures would mostly
    // repeat it.
    const auto check = [&](const QByteArray &damaged, const QString &what) {
        const Outcome whole = decodeWhole(damaged);
        accepted += whole.data ? 1 : 0;
        for (qsizetype chunk : { 1, 4 }) {
            const Outcome piecewise = decodePiecewise(damaged, chunk);
            if (!sameOutcome(piecewise, whole, damaged)) {
                // QFAIL contains a bare return, which does not compile in a lambda that returns
                // bool; qFail records the failure and leaves the return to the code.
                QTest::qFail(qPrintable(QStringLiteral("%1, chunk %2: %3 against %4")
                                            .arg(what)
                                            .arg(chunk)
                                            .arg(describe(piecewise), describe(whole))),
                    __FILE__, __LINE__);
                return false;
            }
        }
        return true;
    };
    // Stops before the full length, so each text tried is really cut short. Length 0 is the empty
    // file.
    for (qsizetype length = 0; length < json.size(); ++length) {
        if (!check(json.left(length), QStringLiteral("cut at %1").arg(length)))
            return;
    }
    for (qsizetype at = 0; at < json.size(); ++at) {
        for (char c : { ',', ']', '}', '[', '{', '"', '\\', ' ', ':', '0' }) {
            // Writing the same character again would leave the file undamaged.
            if (json[at] == c)
                continue;
            QByteArray damaged = json;
            damaged[at] = c;
            if (!check(damaged, QStringLiteral("'%1' at %2").arg(QLatin1Char(c)).arg(at)))
                return;
        }
    }
    // If no damaged text decoded at all, the agreement would have been tested on errors alone.
    QVERIFY(accepted > 0); // some changes keep the file valid (a space, a digit)
}

void TestDataFileCodecFastPaths::piecewiseDecode_tellsWhetherTheFileIsAsEncoded_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("asEncoded");
    SavedData data = awkwardData(34, 30, false);
    // The slash and the round date below are put there for rows that respell them.
    data.items[0].notes = QStringLiteral("a/b");
    data.lastBackupDate = Timestamp::fromReferenceSeconds(12.0);
    const QByteArray exact = DataFileCodec::encode(data);
    const QByteArray id = uuidText(data.items[3].id).toUtf8();
    // A replacement that finds nothing leaves the text unchanged, and its row would then fail for
    // no visible reason. This makes sure that the id, the note and the ending are there.
    QVERIFY(exact.contains(id) && exact.contains("\"notes\":\"a/b\"")
        && exact.endsWith(",\"lastBackupDate\":12.0,\"stamped\":true}"));
    QTest::newRow("as written") << exact << true;
    QTest::newRow("an id in lower case") << QByteArray(exact).replace(id, id.toLower()) << false;
    QTest::newRow("an escaped slash") << QByteArray(exact).replace("\"a/b\"", "\"a\\/b\"") << false;
    QTest::newRow("a space at the start") << QByteArray(" " + exact) << false;
    QTest::newRow("a newline at the end") << QByteArray(exact + "\n") << false;
    QTest::newRow("the date as an integer") << QByteArray(exact).replace("12.0,", "12,") << false;
    // Each "isFavorite":true is followed by a comma, so "true}" matches only the marker at the
    // end.
    QTest::newRow("an unknown key at the end") << QByteArray(exact).replace("true}", "true,\"x\":1}") << false;
    // Puts an empty list of categories first and renames the real one to an unknown key. The file
    // still reads, but in an order encode does not use.
    QTest::newRow("categories first") << QByteArray(exact)
                                             .replace("{\"items\":[", "{\"categories\":[],\"items\":[")
                                             .replace(",\"categories\":[", ",\"x\":[")
                                      << false;
}

// The start-up rewrites a file only when it differs from what the store would write: the
// piecewise reading tells, comparing its pieces as it goes.
void TestDataFileCodecFastPaths::piecewiseDecode_tellsWhetherTheFileIsAsEncoded()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, asEncoded);
    for (qsizetype chunk : { 1, 100, 1 << 20 }) {
        const Outcome read = decodePiecewise(json, chunk);
        // A different layout is no error: the rows expecting false must be read as well.
        QVERIFY2(read.data, qPrintable(read.error));
        QCOMPARE(read.asEncoded, asEncoded);
        // Confirms the answer independently: encoding the records again gives the very bytes of
        // the file, so skipping the rewrite loses nothing.
        if (asEncoded)
            QCOMPARE(DataFileCodec::encode(*read.data), json);
    }
}

VORN_GUILESS_TEST_MAIN(TestDataFileCodecFastPaths)
#include "tst_DataFileCodecFastPaths.moc"
