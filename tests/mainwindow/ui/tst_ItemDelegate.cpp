#include "mainwindow/ui/ItemDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

// A row's line shows the start of the text, whatever its length: notes of hundreds of MB are
// cut before they are laid out, and look exactly as the same start of a short note would.
class TestItemDelegate : public QObject
{
    Q_OBJECT

private slots:
    void singleLine_showsTheStartWhateverTheLength_data();
    void singleLine_showsTheStartWhateverTheLength();
    void excerpt_centredOnTheMatchInANarrowLine_data();
    void excerpt_centredOnTheMatchInANarrowLine();
};

void TestItemDelegate::excerpt_centredOnTheMatchInANarrowLine_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cut");
    QTest::newRow("narrow: the start gives way") << 160 << true;
    QTest::newRow("wide: as it is") << 4000 << false;
}

void TestItemDelegate::excerpt_centredOnTheMatchInANarrowLine()
{
    QFETCH(int, width);
    QFETCH(bool, cut);
    Excerpt excerpt;
    excerpt.text = QStringLiteral("Conformément aux conditions générales de vente signées le mois dernier, la facture "
                                  "reste due");
    const qsizetype at = excerpt.text.indexOf(QStringLiteral("facture"));
    excerpt.matches = { { at, 7 } };
    const QFontMetrics metrics(QApplication::font());
    const Excerpt shown = ItemDelegate::centredOnMatch(excerpt, metrics, width);
    // The matched word is still the one marked.
    QCOMPARE(shown.text.mid(shown.matches.first().first, 7), QStringLiteral("facture"));
    if (!cut) {
        QCOMPARE(shown.text, excerpt.text);
        return;
    }
    QVERIFY(shown.text.startsWith(QChar(0x2026)));
    // The whole word within the line, and about as much before it as the room after it.
    const int end = metrics.horizontalAdvance(shown.text.left(shown.matches.first().first + 7));
    QVERIFY2(end <= width, qPrintable(shown.text));
    QVERIFY(metrics.horizontalAdvance(shown.text.left(shown.matches.first().first)) >= width / 4);
}

void TestItemDelegate::singleLine_showsTheStartWhateverTheLength_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("width");
    QTest::newRow("French words") << QStringLiteral("Budget prévu : 500 € — délai « court »\nsuite ") << 300;
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\nc ") << 120;
    QTest::newRow("emoji across the cut") << QStringLiteral("😀") << 40;
    QTest::newRow("narrow column") << QStringLiteral("iiiiiiii ") << 10;
}

void TestItemDelegate::singleLine_showsTheStartWhateverTheLength()
{
    QFETCH(QString, start);
    QFETCH(int, width);
    const QFontMetrics metrics(QApplication::font());
    const QString huge = start.repeated(int((48 << 20) / start.size()));
    const QString shown = ItemDelegate::singleLine(huge, metrics, width);
    QVERIFY(metrics.horizontalAdvance(shown) <= width);
    QVERIFY(shown.size() < 4 * width + 100);
    QVERIFY(!shown.contains(QLatin1Char('\n')) && !shown.contains(QChar::LineSeparator));
    // The same as for a text just long enough to fill the line several times over.
    const QString enough = start.repeated(int((8 * width + 200) / start.size()) + 1);
    QCOMPARE(shown, ItemDelegate::singleLine(enough, metrics, width));
    QVERIFY(shown.isEmpty() || !shown.back().isHighSurrogate());
}

QTEST_MAIN(TestItemDelegate)
#include "tst_ItemDelegate.moc"
