// "vorn:" links come from any web page: what is taken, and everything that is refused.
#include "TestSupport.h"

#include "commands/VornLink.h"

// Parsing gives either a request or the text of a refusal, and taken() and refused() each cover
// one side. The last test covers a title that is too long, which is shortened where an overlong
// address is refused.
class tst_VornLink : public QObject
{
    Q_OBJECT

private slots:
    void taken_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("title");
        // As the bookmarklet writes it (encodeURIComponent).
        QTest::newRow("bookmarklet")
            << "vorn:add?url=https%3A%2F%2Fexample.org%2Fa%3Fb%3D1%26c%3D2&title=Caf%C3%A9%20%26%20th%C3%A9"
            << "https://example.org/a?b=1&c=2"
            << "Café & thé";
        // Unescaped colons, slashes, spaces and accents are accepted in the values as well.
        QTest::newRow("as a browser passes it") << "vorn:add?url=http://example.org/&title=Une page é"
                                                << "http://example.org/"
                                                << "Une page é";
        // The title falls back to the decoded address, not to its escaped form in the link.
        QTest::newRow("no title: the address") << "vorn:add?url=ftp%3A%2F%2Fftp.example.org%2Fx"
                                               << "ftp://ftp.example.org/x"
                                               << "ftp://ftp.example.org/x";
        QTest::newRow("mailto") << "vorn:add?url=mailto%3Amoi%40example.org&title=Moi"
                                << "mailto:moi@example.org"
                                << "Moi";
        // The encoded line feed and tab each become a space, so the title stays on one line.
        QTest::newRow("line breaks in the title") << "vorn:add?url=https%3A%2F%2Fa.example&title=Un%0Adeux%09trois"
                                                  << "https://a.example"
                                                  << "Un deux trois";
        // Case does not matter for the scheme and the verb, and a key that is not known is passed
        // over. The address keeps its capitals.
        QTest::newRow("upper-case scheme and verb, unknown key") << "VORN:ADD?utm=1&url=HTTPS%3A%2F%2Fa.example&title=A"
                                                                 << "HTTPS://a.example"
                                                                 << "A";
        // After "//" the verb stands where a URL has its host, and it must still be recognised.
        QTest::newRow("written with //") << "vorn://add?url=https%3A%2F%2Fa.example&title=A"
                                         << "https://a.example"
                                         << "A";
    }
    void taken()
    {
        QFETCH(QString, link);
        QFETCH(QString, address);
        QFETCH(QString, title);
        const VornLink::Parsed parsed = VornLink::parse(link);
        // Also guards the two lines that follow, which read through the request.
        QVERIFY2(parsed.request, qPrintable(parsed.refusal));
        QCOMPARE(parsed.request->address, address);
        QCOMPARE(parsed.request->title, title);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("why");
        const QString scheme = QStringLiteral("seules les adresses http, https, ftp et mailto");
        const QString malformed = QStringLiteral("mal formé");
        const QString verb = QStringLiteral("seul « vorn:add »");
        // Schemes outside the accepted four, a link without a host, a bare path, and an address
        // with an encoded line break. That break is refused here, whereas in a title it turns into
        // a space.
        for (const char *address : { "javascript%3Aalert(1)", "file%3A%2F%2F%2Fetc%2Fpasswd",
                 "data%3Atext%2Fhtml%2C%3Cscript%3E", "vorn%3Aadd%3Furl%3Dx", "about%3Ablank", "https%3A%2F%2F",
                 "%2Fetc%2Fpasswd", "https%3A%2F%2Fa.example%2F%0Ab" })
            QTest::newRow(address) << QStringLiteral("vorn:add?url=%1&title=T").arg(QLatin1String(address)) << scheme;
        QTest::newRow("other verb") << "vorn:delete?url=https%3A%2F%2Fa.example" << verb;
        // The verb is compared as a whole; the path is not resolved first, so this is neither
        // "add" nor "delete".
        QTest::newRow("verb with a path") << "vorn:add/../delete?url=https%3A%2F%2Fa.example" << verb;
        QTest::newRow("no verb") << "vorn:?url=https%3A%2F%2Fa.example" << verb;
        QTest::newRow("fragment") << "vorn:add?url=https%3A%2F%2Fa.example#x" << verb;
        QTest::newRow("no query") << "vorn:add" << malformed;
        QTest::newRow("broken escape") << "vorn:add?url=https%3A%2F%2Fa.example&title=%E" << malformed;
        QTest::newRow("bad escape") << "vorn:add?url=%zzhttps" << malformed;
        // A repeated key is refused outright, so there is no question of which of the two values
        // counts.
        QTest::newRow("url twice") << "vorn:add?url=https%3A%2F%2Fa.example&url=javascript%3Ax" << malformed;
        QTest::newRow("no url") << "vorn:add?title=T" << QStringLiteral("ne donne pas d’adresse");
        QTest::newRow("empty url") << "vorn:add?url=&title=T" << QStringLiteral("ne donne pas d’adresse");
        // A key without "=" is treated like one with an empty value.
        QTest::newRow("key without value") << "vorn:add?url" << QStringLiteral("ne donne pas d’adresse");
        QTest::newRow("address too long")
            << QStringLiteral("vorn:add?url=https%3A%2F%2Fa.example%2F") + QString(VornLink::kMaxAddressLength, u'a')
            << QStringLiteral("trop longue");
        QTest::newRow("link too long") << QStringLiteral("vorn:add?url=https%3A%2F%2Fa.example&title=")
                + QString(VornLink::kMaxLinkLength, u'a')
                                       << QStringLiteral("trop long");
        QTest::newRow("not a vorn link") << "https://a.example" << malformed;
    }
    void refused()
    {
        QFETCH(QString, link);
        QFETCH(QString, why);
        const VornLink::Parsed parsed = VornLink::parse(link);
        QVERIFY(!parsed.request);
        QVERIFY2(parsed.refusal.contains(why), qPrintable(parsed.refusal));
    }

    // A title of 100,000 characters is cut; the sheet gets at most the cap and an ellipsis.
    void longTitle_isCut()
    {
        // Escaped, the three accents take 18 characters, the pair set below 12 and the remaining
        // 99,995 letters one each. With the 43 characters before the title, the link is 100,068
        // long, and the limit on links has to let that through.
        QString title = QStringLiteral("ééé") + QString(100000 - 3, u'a');
        title[VornLink::kMaxTitleLength - 1] = QChar(0xD83D); // a pair cut in its middle
        title[VornLink::kMaxTitleLength] = QChar(0xDE00);
        const VornLink::Parsed parsed = VornLink::parse(QStringLiteral("vorn:add?url=https%3A%2F%2Fa.example&title=")
            + QString::fromLatin1(QUrl::toPercentEncoding(title)));
        QVERIFY2(parsed.request, qPrintable(parsed.refusal));
        // The extra one is the ellipsis. The result may be shorter, because dropping a split pair
        // takes one more character away.
        QVERIFY(parsed.request->title.size() <= VornLink::kMaxTitleLength + 1);
        QVERIFY(parsed.request->title.endsWith(QStringLiteral("…")));
        QVERIFY(parsed.request->title.startsWith(QStringLiteral("ééé")));
        // The cut falls after the first half of the pair, so a high surrogate is what a careless
        // cut would leave behind.
        for (const QChar c : parsed.request->title)
            QVERIFY(!c.isHighSurrogate());
    }
};

VORN_GUILESS_TEST_MAIN(tst_VornLink)
#include "tst_VornLink.moc"
