/*
 * Pins down how notes are written as a small HTML page and read back as the text of the editor,
 * and which font is used when the settings hold nothing usable. The exact bytes around the text
 * are checked first, then each direction by itself, then both in sequence. Writing replaces line
 * feeds by breaks and leaves markup alone; reading takes the paragraph's inside, restores the line
 * feeds and trims the ends. The round trip is therefore not exact for text with blank ends. The
 * tests are tables of pure function calls and share no state.
 */
#include "TestSupport.h"

#include "detail/NoteFont.h"
#include "detail/NotesConversion.h"

#include <QTest>

// The stored form of notes and the way back to the editor's text; the notes font fallbacks.
class TestNotesConversion : public QObject
{
    Q_OBJECT

private slots:
    void storedForm_isByteExact();
    void notesToHTML_data();
    void notesToHTML();
    void htmlToEditableText_data();
    void htmlToEditableText();
    void roundTrip_data();
    void roundTrip();
    void noteFont_fallbacks_data();
    void noteFont_fallbacks();
};

void TestNotesConversion::storedForm_isByteExact()
{
    // Sizes are counted in UTF-8 bytes and checked before the contents, so a changed indent or
    // line ending shows up as a plain number.
    const QByteArray prefix = storedNotesPrefix().toUtf8();
    const QByteArray suffix = storedNotesSuffix().toUtf8();
    QCOMPARE(prefix.size(), 83);
    QCOMPARE(suffix.size(), 24);
    QCOMPARE(prefix,
        QByteArray("<html>\n    <head>\n        <meta charset=\"UTF-8\">\n    </head>\n    <body>\n        <p>"));
    QCOMPARE(suffix, QByteArray("</p>\n    </body>\n</html>"));
    // Eight lines, no line feed after the last.
    QCOMPARE(::notesToHTML(QStringLiteral("x")).count(QLatin1Char('\n')), 7);
    QVERIFY(!::notesToHTML(QStringLiteral("x")).endsWith(QLatin1Char('\n')));
}

void TestNotesConversion::notesToHTML_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body"); // what stands between prefix and suffix
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("two lines") << "première\nseconde"
                               << "première<br>seconde";
    // Each of the four line feeds becomes its own break, the last one included: nothing is merged
    // or trimmed on writing.
    QTest::newRow("blank lines kept") << "a\n\n\nb\n"
                                      << "a<br><br><br>b<br>";
    // Characters such as < and & go through untouched, so notes that hold markup are stored as
    // markup.
    QTest::newRow("markup unescaped") << "<b>gras</b> & <i>x</i> < >"
                                      << "<b>gras</b> & <i>x</i> < >";
}

void TestNotesConversion::notesToHTML()
{
    QFETCH(QString, text);
    QFETCH(QString, body);
    QCOMPARE(::notesToHTML(text), storedNotesPrefix() + body + storedNotesSuffix());
}

void TestNotesConversion::htmlToEditableText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");
    QTest::newRow("stored form") << ::notesToHTML(QStringLiteral("un\ndeux")) << "un\ndeux";
    // The paragraph is found but has nothing in it, which gives an empty text and not the whole
    // page.
    QTest::newRow("empty paragraph") << ::notesToHTML(QString()) << "";
    QTest::newRow("no paragraph: whole text") << "ligne 1<br>ligne 2"
                                              << "ligne 1\nligne 2";
    QTest::newRow("only opening tag: whole text") << "<p>abc"
                                                  << "<p>abc";
    QTest::newRow("only closing tag: whole text") << "abc</p>"
                                                  << "abc</p>";
    // The cut runs from the end of the first opening tag to the start of the last closing one, so
    // the tags in between stay in the text.
    QTest::newRow("first open to last close") << "<p>a</p><p>b</p>"
                                              << "a</p><p>b";
    // Both tags are present but enclose nothing in this order, so the text is taken as if there
    // were no paragraph.
    QTest::newRow("close before open: whole text") << "</p>x<p>"
                                                   << "</p>x<p>";
    QTest::newRow("ends trimmed") << "<p> \t\n texte \n\t </p>"
                                  << "texte";
    QTest::newRow("inner breaks kept") << "<p>a<br><br>b</p>"
                                       << "a\n\nb";
    QTest::newRow("markup kept") << "<p><b>gras</b></p>"
                                 << "<b>gras</b>";
    QTest::newRow("empty") << ""
                           << "";
}

void TestNotesConversion::htmlToEditableText()
{
    QFETCH(QString, stored);
    QFETCH(QString, text);
    QCOMPARE(::htmlToEditableText(stored), text);
}

void TestNotesConversion::roundTrip_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reloaded");
    QTest::newRow("plain") << "Bonjour"
                           << "Bonjour";
    QTest::newRow("lines") << "a\nb\n\nc"
                           << "a\nb\n\nc";
    QTest::newRow("accents and symbols") << "Été: 5 € & <x>"
                                         << "Été: 5 € & <x>";
    // Writing gives a break, "  texte  " and another break. Reading turns the breaks into line
    // feeds and then trims, so those at the ends vanish with the spaces.
    QTest::newRow("ends trimmed") << "\n  texte  \n"
                                  << "texte";
    QTest::newRow("bold markup") << "<b>gras</b>"
                                 << "<b>gras</b>";
}

void TestNotesConversion::roundTrip()
{
    QFETCH(QString, typed);
    QFETCH(QString, reloaded);
    QCOMPARE(::htmlToEditableText(::notesToHTML(typed)), reloaded);
}

void TestNotesConversion::noteFont_fallbacks_data()
{
    QTest::addColumn<QVariant>("family");
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<QString>("expectedFamily");
    QTest::addColumn<double>("expectedSize");
    QTest::newRow("unset") << QVariant() << QVariant() << "Helvetica" << 16.0;
    QTest::newRow("chosen") << QVariant(QStringLiteral("Georgia")) << QVariant(12.5) << "Georgia" << 12.5;
    // Family and size fall back separately: the unusable 0 becomes 16 while Arial is kept.
    QTest::newRow("size zero") << QVariant(QStringLiteral("Arial")) << QVariant(0.0) << "Arial" << 16.0;
    QTest::newRow("size negative") << QVariant() << QVariant(-3) << "Helvetica" << 16.0;
    // A number stored as text still counts: "18" is converted, whereas "grand" in the next row
    // cannot be and gives 16.
    QTest::newRow("size as text") << QVariant() << QVariant(QStringLiteral("18")) << "Helvetica" << 18.0;
    QTest::newRow("size garbage") << QVariant() << QVariant(QStringLiteral("grand")) << "Helvetica" << 16.0;
    // NaN compares false with everything, so a test for "zero or less" alone would not catch it.
    QTest::newRow("size not a number") << QVariant() << QVariant(qQNaN()) << "Helvetica" << 16.0;
}

void TestNotesConversion::noteFont_fallbacks()
{
    QFETCH(QVariant, family);
    QFETCH(QVariant, size);
    QFETCH(QString, expectedFamily);
    QFETCH(double, expectedSize);
    const NoteFont font = NoteFont::fromValues(family, size);
    QCOMPARE(font.family, expectedFamily);
    QCOMPARE(font.pointSize, expectedSize);
}

VORN_GUILESS_TEST_MAIN(TestNotesConversion)
#include "tst_NotesConversion.moc"
