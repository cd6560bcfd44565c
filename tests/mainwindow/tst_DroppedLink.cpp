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
    QByteArray mozUtf16("\xff\xfe");
    const QString mozText = page + QStringLiteral("\nUne page « titre »");
    mozUtf16.append(reinterpret_cast<const char *>(mozText.utf16()), mozText.size() * 2);
    QTest::newRow("moz-url, UTF-16") << QStringLiteral("text/x-moz-url") << mozUtf16 << true
                                     << QStringLiteral("Une page « titre »") << page << int(LinkKind::url);
    QTest::newRow("moz-url, UTF-8") << QStringLiteral("text/x-moz-url") << mozText.toUtf8() << true
                                    << QStringLiteral("Une page « titre »") << page << int(LinkKind::url);
    QTest::newRow("uri-list") << QStringLiteral("text/uri-list")
                              << QByteArray("# commentaire\r\nhttps://example.com/page?x=1\r\nhttps://autre/\r\n")
                              << true << QString() << page << int(LinkKind::url);
    QVERIFY(QDir().mkpath(m_dropped.filePath(QStringLiteral("dossier"))));
    const QString file = m_dropped.filePath(QStringLiteral("dossier/fiche été.txt"));
    writeFile(file, "x");
    QTest::newRow("file") << QStringLiteral("text/uri-list") << QUrl::fromLocalFile(file).toEncoded() << true
                          << QString() << file << int(LinkKind::file);
    QTest::newRow("folder") << QStringLiteral("text/uri-list")
                            << QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toEncoded() << true << QString()
                            << QFileInfo(file).absolutePath() << int(LinkKind::directory);
    QTest::newRow("plain address") << QStringLiteral("text/plain") << QByteArray("  https://example.com/page?x=1 \n")
                                   << true << QString() << page << int(LinkKind::url);
    QTest::newRow("plain prose") << QStringLiteral("text/plain") << QByteArray("voir https://example.com/") << false
                                 << QString() << QString() << 0;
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
    QTEST(draft->title, "title");
    QTEST(draft->path, "path");
    QTEST(int(draft->kind), "kind");
}

VORN_GUILESS_TEST_MAIN(TestDroppedLink)
#include "tst_DroppedLink.moc"
