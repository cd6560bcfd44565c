/*
 * Feeds DroppedLink drags that carry a single format and checks whether a link is found and which
 * title, path and kind it gets. The rows hold the raw bytes of one MIME type; the test wraps them
 * in a QMimeData and asks both read and carriesLink, which must agree. Rows about files point to
 * real ones in a temporary directory owned by the test object, because all rows are built before
 * the first one runs.
 */
#include "TestSupport.h"
#include "mainwindow/DroppedLink.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

using namespace TestSupport;

// What the list of fiches reads from a drag of another program.
class TestDroppedLink : public QObject
{
    Q_OBJECT

private slots:
    void droppedLink_data();
    void droppedLink();

private:
    // The dropped files.
    QTemporaryDir m_dropped;
};

void TestDroppedLink::droppedLink_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    const QString page = QStringLiteral("https://example.com/page?x=1");
    // FF FE is the byte order mark of little-endian UTF-16.
    QByteArray mozUtf16("\xff\xfe");
    const QString mozText = page + QStringLiteral("\nUne page « titre »");
    // Copies the string's memory as it stands, which matches the mark on a little-endian machine.
    // size() counts units of two bytes, hence the factor.
    mozUtf16.append(reinterpret_cast<const char *>(mozText.utf16()), mozText.size() * 2);
    QTest::newRow("moz-url, UTF-16") << QStringLiteral("text/x-moz-url") << mozUtf16 << true
                                     << QStringLiteral("Une page « titre »") << page << int(LinkKind::url);
    // The same text under the same type as UTF-8, so the encoding has to be told from the bytes.
    QTest::newRow("moz-url, UTF-8") << QStringLiteral("text/x-moz-url") << mozText.toUtf8() << true
                                    << QStringLiteral("Une page « titre »") << page << int(LinkKind::url);
    // The line starting with # is skipped and the first address is taken, not the second. This
    // format has no title, so it stays empty.
    QTest::newRow("uri-list") << QStringLiteral("text/uri-list")
                              << QByteArray("# commentaire\r\nhttps://example.com/page?x=1\r\nhttps://autre/\r\n")
                              << true << QString() << page << int(LinkKind::url);
    QVERIFY(QDir().mkpath(m_dropped.filePath(QStringLiteral("dossier"))));
    // The space and the accents are percent-encoded in the address and must come back decoded in
    // the path.
    const QString file = m_dropped.filePath(QStringLiteral("dossier/fiche été.txt"));
    writeFile(file, "x");
    // A file or folder is named after itself, a file less its extension.
    QTest::newRow("file") << QStringLiteral("text/uri-list") << QUrl::fromLocalFile(file).toEncoded() << true
                          << QStringLiteral("fiche été") << file << int(LinkKind::file);
    const QString archive = m_dropped.filePath(QStringLiteral("dossier/notes.tar.gz"));
    writeFile(archive, "x");
    // Only the last extension goes: notes.tar.gz becomes notes.tar.
    QTest::newRow("two extensions") << QStringLiteral("text/uri-list") << QUrl::fromLocalFile(archive).toEncoded()
                                    << true << QStringLiteral("notes.tar") << archive << int(LinkKind::file);
    const QString hidden = m_dropped.filePath(QStringLiteral("dossier/.profile"));
    writeFile(hidden, "x");
    // The leading dot does not start an extension; cutting there would leave an empty title.
    QTest::newRow("hidden file") << QStringLiteral("text/uri-list") << QUrl::fromLocalFile(hidden).toEncoded() << true
                                 << QStringLiteral(".profile") << hidden << int(LinkKind::file);
    QTest::newRow("folder") << QStringLiteral("text/uri-list")
                            << QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toEncoded() << true
                            << QStringLiteral("dossier") << QFileInfo(file).absolutePath() << int(LinkKind::directory);
    // Firefox's own type, big-endian and without a byte order mark, a file with its title.
    QByteArray mozBigEndian;
    // High byte first: h, U+0068, becomes 00 68, which read the other way round would be U+6800.
    for (const QChar c : mozText) {
        mozBigEndian += char(c.unicode() >> 8);
        mozBigEndian += char(c.unicode() & 0xff);
    }
    QTest::newRow("moz-url, UTF-16 BE") << QStringLiteral("text/x-moz-url") << mozBigEndian << true
                                        << QStringLiteral("Une page « titre »") << page << int(LinkKind::url);
    // The title that comes with the drag wins over the name of the file, which would give "fiche
    // été".
    const QString mozFile = QUrl::fromLocalFile(file).toString() + QStringLiteral("\nMon rapport");
    QByteArray mozFileUtf16;
    mozFileUtf16.append(reinterpret_cast<const char *>(mozFile.utf16()), mozFile.size() * 2);
    QTest::newRow("moz-url, file with title") << QStringLiteral("text/x-moz-url") << mozFileUtf16 << true
                                              << QStringLiteral("Mon rapport") << file << int(LinkKind::file);
    // Spaces and line breaks around the address are dropped.
    QTest::newRow("plain address") << QStringLiteral("text/plain") << QByteArray("  https://example.com/page?x=1 \n")
                                   << true << QString() << page << int(LinkKind::url);
    // An address within a sentence is not a link; the text has to be an address as a whole. In
    // rows that find nothing, the last three columns are fillers that are never compared.
    QTest::newRow("plain prose") << QStringLiteral("text/plain") << QByteArray("voir https://example.com/") << false
                                 << QString() << QString() << 0;
    // Having a scheme is not enough for plain text to be taken as a link.
    QTest::newRow("plain script") << QStringLiteral("text/plain") << QByteArray("javascript:alert(1)") << false
                                  << QString() << QString() << 0;
    QTest::newRow("image") << QStringLiteral("image/png") << QByteArray("\x89PNG") << false << QString() << QString()
                           << 0;
}

void TestDroppedLink::droppedLink()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, found);
    QMimeData data;
    data.setData(format, bytes);
    const std::optional<DroppedLink::Draft> draft = DroppedLink::read(data);
    QCOMPARE(draft.has_value(), found);
    QCOMPARE(DroppedLink::carriesLink(data), found);
    if (!draft)
        return;
    // QTEST compares with the named column of the current row, so these need no QFETCH.
    QTEST(draft->title, "title");
    QTEST(draft->path, "path");
    QTEST(int(draft->kind), "kind");
}

VORN_GUILESS_TEST_MAIN(TestDroppedLink)
#include "tst_DroppedLink.moc"
