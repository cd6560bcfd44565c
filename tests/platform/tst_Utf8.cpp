/*
 * Checks that text is appended to a byte string as UTF-8, without touching what the string already
 * holds. The rows walk the edges of each encoded length, from one byte to four, then the ways a
 * surrogate can lack its partner. Each row's expected bytes are compared with both Utf8::append
 * and QString::toUtf8.
 */
#include "TestSupport.h"

#include "platform/Utf8.h"

#include <QTest>

#include <string>

class TestUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void append_data();
    void append();
};

void TestUtf8::append_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    // Built from single UTF-16 units, so that a row can hold half a pair.
    const auto units = [](std::initializer_list<char16_t> list) {
        QString s;
        for (char16_t u : list)
            s.append(QChar(u));
        return s;
    };
    QTest::newRow("empty") << QString() << QByteArray();
    // The length is given because the NUL would otherwise end the literal after "a".
    QTest::newRow("ASCII, NUL and DEL included") << units({ u'a', 0, u'Z', u'~', 0x7f }) << QByteArray("a\0Z~\x7f", 5);
    QTest::newRow("two bytes") << units({ 0x80, 0xe9, 0x7ff }) << QByteArray("\xc2\x80\xc3\xa9\xdf\xbf");
    QTest::newRow("three bytes") << units({ 0x800, 0x20ac, 0xfeff, 0xfffd, 0xffff })
                                 << QByteArray("\xe0\xa0\x80\xe2\x82\xac\xef\xbb\xbf\xef\xbf\xbd\xef\xbf\xbf");
    // For example 0xd83d 0xde00 is 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, written f0 9f 98 80.
    QTest::newRow("surrogate pairs, four bytes") << units({ 0xd800, 0xdc00, 0xd83d, 0xde00, 0xdbff, 0xdfff })
                                                 << QByteArray("\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
    QTest::newRow("lone high at the end") << units({ u'a', 0xd800 }) << QByteArray("a?");
    QTest::newRow("lone high before other text") << units({ 0xd83d, u'b', 0xe9 }) << QByteArray("?b\xc3\xa9");
    QTest::newRow("lone low") << units({ 0xdc00 }) << QByteArray("?");
    QTest::newRow("low before high") << units({ 0xdc00, 0xd800 }) << QByteArray("??");
    // The first high one gives a single "?" and must not swallow the second, which still has its
    // partner.
    QTest::newRow("high, then a pair") << units({ 0xd83d, 0xd83d, 0xde00 }) << QByteArray("?\xf0\x9f\x98\x80");
    QTest::newRow("a pair, then a lone low") << units({ 0xd83d, 0xde00, 0xde00 }) << QByteArray("\xf0\x9f\x98\x80?");
}

void TestUtf8::append()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    std::string out = "avant|";
    Utf8::append(out, text);
    QCOMPARE(QByteArray::fromStdString(out), QByteArray("avant|") + expected);
    // The rule for lone surrogates is QString::toUtf8's, which the data file has always had.
    QCOMPARE(text.toUtf8(), expected);
}

VORN_GUILESS_TEST_MAIN(TestUtf8)
#include "tst_Utf8.moc"
