/*
 * Checks how typed notes become the HTML that is stored, how that HTML turns back into editable
 * text, how a lone less-than sign is escaped and where a long note may be cut. The slots ending in
 * _data fill tables, and Qt Test runs the slot of the same name once per row, fetching the columns
 * by name. Expected stored forms are a hand-written body between the program's own prefix and
 * suffix, whose exact bytes are pinned in a slot apart. The last table feeds loose QVariant values
 * to the notes font and expects a usable family and size.
 */
#include "TestSupport.h"

#include "detail/NoteFont.h"
#include "records/NotesConversion.h"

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
    void escapeStrayLessThan_data();
    void escapeStrayLessThan();
    void notesCutPosition_data();
    void notesCutPosition();
    void noteFont_fallbacks_data();
    void noteFont_fallbacks();
};

void TestNotesConversion::storedForm_isByteExact()
{
    // Sizes are compared before contents, so a lost space or line feed first shows as a plain
    // number. For the suffix: 5 bytes for the closing p tag and its line feed, 12 for the indented
    // body line, 7 for the closing html tag, 24 in sum.
    const QByteArray prefix = storedNotesPrefix().toUtf8();
    const QByteArray suffix = storedNotesSuffix().toUtf8();
    QCOMPARE(prefix.size(), 83);
    QCOMPARE(suffix.size(), 24);
    QCOMPARE(prefix,
        QByteArray("<html>\n    <head>\n        <meta charset=\"UTF-8\">\n    </head>\n    <body>\n        <p>"));
    QCOMPARE(suffix, QByteArray("</p>\n    </body>\n</html>"));
    // Eight lines, no line feed after the last.
    QCOMPARE(::notesToHTML(QStringLiteral("x")).count(QLatin1Char('\n')), 7);
    // Five of the seven line feeds come from the prefix and two from the suffix; the text x adds
    // none.
    QVERIFY(!::notesToHTML(QStringLiteral("x")).endsWith(QLatin1Char('\n')));
}

void TestNotesConversion::notesToHTML_data()
{
    // Qt Test reads a plain string literal streamed into a row as UTF-8 and stores a QString, so
    // these columns must be declared QString.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body"); // what stands between prefix and suffix
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("two lines") << "première\nseconde"
                               << "première<br>seconde";
    // Breaks are not merged: three line feeds in a row give three break tags, and the one ending
    // the text gives a last break with nothing after it.
    QTest::newRow("blank lines kept") << "a\n\n\nb\n"
                                      << "a<br><br><br>b<br>";
    // Typed tags stay tags, so markup keeps its effect; a lone ampersand or less-than sign is not
    // escaped at this step either.
    QTest::newRow("markup unescaped") << "<b>gras</b> & <i>x</i> < >"
                                      << "<b>gras</b> & <i>x</i> < >";
    QTest::newRow("no-break spaces as typed") << "Prix\u00a0: 5\u00a0€"
                                              << "Prix\u00a0: 5\u00a0€";
}

void TestNotesConversion::notesToHTML()
{
    QFETCH(QString, text);
    QFETCH(QString, body);
    // The leading :: reaches the free function, because inside the class the plain name means this
    // slot, which hides it.
    QCOMPARE(::notesToHTML(text), storedNotesPrefix() + body + storedNotesSuffix());
}

void TestNotesConversion::htmlToEditableText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");
    QTest::newRow("stored form") << ::notesToHTML(QStringLiteral("un\ndeux")) << "un\ndeux";
    QTest::newRow("empty paragraph") << ::notesToHTML(QString()) << "";
    // Without a p pair the whole text counts as the note, and its break tags still become line
    // feeds.
    QTest::newRow("no paragraph: whole text") << "ligne 1<br>ligne 2"
                                              << "ligne 1\nligne 2";
    // Half a pair is no paragraph: the lone tag stays in the text, here and in the next row.
    QTest::newRow("only opening tag: whole text") << "<p>abc"
                                                  << "<p>abc";
    QTest::newRow("only closing tag: whole text") << "abc</p>"
                                                  << "abc</p>";
    // The span runs from the first opening tag to the last closing one, so the tags between two
    // paragraphs remain in the editor's text.
    QTest::newRow("first open to last close") << "<p>a</p><p>b</p>"
                                              << "a</p><p>b";
    // Both tags are present, but the last close stands at 0 and the first open at 5, so there is
    // no span to take.
    QTest::newRow("close before open: whole text") << "</p>x<p>"
                                                   << "</p>x<p>";
    QTest::newRow("ends trimmed") << "<p> \t\n texte \n\t </p>"
                                  << "texte";
    QTest::newRow("inner breaks kept") << "<p>a<br><br>b</p>"
                                       << "a\n\nb";
    QTest::newRow("markup kept") << "<p><b>gras</b></p>"
                                 << "<b>gras</b>";
    // U+00A0 is 160 in decimal and A0 in hexadecimal; either case of x and of the digits, and a
    // leading zero, must be recognised.
    QTest::newRow("no-break references decoded") << "<p>a&nbsp;b&#160;c&#xA0;d&#xa0;e&#0160;f</p>"
                                                 << "a\u00a0b\u00a0c\u00a0d\u00a0e\u00a0f";
    // Just the no-break space is decoded. The escaped ampersand before nbsp; must stay, or text
    // showing a reference would turn into the character itself.
    QTest::newRow("other references kept") << "<p>&amp;nbsp; &lt;b&gt; &#32;</p>"
                                           << "&amp;nbsp; &lt;b&gt; &#32;";
    // QString::trimmed would strip U+00A0 and U+202F too, as Qt counts both as spaces. Trimming
    // here stops at the first no-break space, so French quotes and punctuation keep theirs.
    QTest::newRow("no-break spaces at the ends kept") << "<p> \u00a0«\u00a0oui\u00a0»\u202f\n</p>"
                                                      << "\u00a0«\u00a0oui\u00a0»\u202f";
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
    // Typed and reloaded text stand in two columns because the trip is not exact: blanks at both
    // ends are lost, as the row with trimmed ends shows.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reloaded");
    QTest::newRow("plain") << "Bonjour"
                           << "Bonjour";
    QTest::newRow("lines") << "a\nb\n\nc"
                           << "a\nb\n\nc";
    QTest::newRow("accents and symbols") << "Été: 5 € & <x>"
                                         << "Été: 5 € & <x>";
    QTest::newRow("ends trimmed") << "\n  texte  \n"
                                  << "texte";
    QTest::newRow("bold markup") << "<b>gras</b>"
                                 << "<b>gras</b>";
    QTest::newRow("french no-break spaces") << "Note\u00a0: « citation\u00a0»\nPrix\u202f;\u00a0!"
                                            << "Note\u00a0: « citation\u00a0»\nPrix\u202f;\u00a0!";
    QTest::newRow("no-break space last") << "fin\u00a0"
                                         << "fin\u00a0";
}

void TestNotesConversion::escapeStrayLessThan_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("escaped");
    // What follows the sign decides: an ASCII letter, a slash, an exclamation mark or a question
    // mark keeps it as markup, even where a comparison was meant.
    QTest::newRow("letter opens a tag") << "a<b"
                                        << "a<b";
    QTest::newRow("digit") << "<3"
                           << "&lt;3";
    QTest::newRow("space") << "budget < 500 € et délai > 2 semaines"
                           << "budget &lt; 500 € et délai > 2 semaines";
    QTest::newRow("digit after text") << "prix <10 € le kilo"
                                      << "prix &lt;10 € le kilo";
    QTest::newRow("end tag") << "x</p>"
                             << "x</p>";
    QTest::newRow("comment") << "<!-- c -->"
                             << "<!-- c -->";
    QTest::newRow("processing instruction") << "<?x?>"
                                            << "<?x?>";
    QTest::newRow("bold") << "<b>gras</b>"
                          << "<b>gras</b>";
    QTest::newRow("at the end") << "fin <"
                                << "fin &lt;";
    QTest::newRow("alone") << "<"
                           << "&lt;";
    // The first sign is followed by another one and is escaped; the second is followed by b and
    // opens a tag.
    QTest::newRow("before a tag") << "<<b>x</b>"
                                  << "&lt;<b>x</b>";
    // An accented letter does not start a tag name, so a Unicode-wide letter test would be wrong
    // here.
    QTest::newRow("non-ASCII letter") << "<été>"
                                      << "&lt;été>";
    // Of five signs, those before 2, = and - are escaped, those before i and / are kept.
    QTest::newRow("several") << "1<2<=3 <i>x</i> <-"
                             << "1&lt;2&lt;=3 <i>x</i> &lt;-";
    QTest::newRow("stored form untouched")
        << ::notesToHTML(QStringLiteral("un\n<b>deux</b>")) << ::notesToHTML(QStringLiteral("un\n<b>deux</b>"));
    QTest::newRow("empty") << ""
                           << "";
}

void TestNotesConversion::escapeStrayLessThan()
{
    QFETCH(QString, html);
    QFETCH(QString, escaped);
    QCOMPARE(::escapeStrayLessThan(html), escaped);
}

void TestNotesConversion::notesCutPosition_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("cut");
    // Limit and cut count UTF-16 units. The cut is the limit, lowered to the text's size or to the
    // start of a tag, comment, reference or surrogate pair it would split.
    QTest::newRow("short: whole") << "abc" << 10 << 3;
    QTest::newRow("exactly the limit: whole") << "abcde" << 5 << 5;
    QTest::newRow("plain text at the limit") << "abcdefgh" << 5 << 5;
    // The br tag covers units 2 to 5, so a cut at 4 falls back to 2, while a cut at 6 stands just
    // after it.
    QTest::newRow("inside a tag") << "ab<br>cd" << 4 << 2;
    QTest::newRow("right after the tag's <") << "ab<br>cd" << 3 << 2;
    QTest::newRow("right after a tag") << "ab<br>cd" << 6 << 6;
    // The > at 12 is inside quotes and does not end the tag that began at 1, so the cut at 18 goes
    // back there.
    QTest::newRow("quoted > inside a tag") << "x<a title='1>2' href=u>y" << 18 << 1;
    QTest::newRow("after a quoted >") << "x<a title='1>2'>yz" << 17 << 17;
    QTest::newRow("inside an end tag") << "gras</b>suite" << 7 << 4;
    // Inside a comment the > at 8 ends nothing; the comment runs to 14, past the limit of 12.
    QTest::newRow("inside a comment") << "a<!-- b > c -->d" << 12 << 1;
    QTest::newRow("after a comment") << "a<!-- b -->cd" << 12 << 12;
    QTest::newRow("stray < is text") << "a < bcd" << 3 << 3;
    QTest::newRow("inside a reference") << "a&amp;b" << 4 << 1;
    QTest::newRow("after a reference") << "a&amp;bc" << 7 << 7;
    QTest::newRow("lone & is text") << "a & bcd" << 4 << 4;
    // The emoji takes units 2 and 3; cutting at 3 would leave half a character.
    QTest::newRow("inside a surrogate pair") << "ab\U0001F600cd" << 3 << 2;
    QTest::newRow("after a surrogate pair") << "ab\U0001F600cd" << 4 << 4;
    // When the text opens with a tag longer than the limit, the cut is 0 and nothing is kept.
    QTest::newRow("tag at the start") << "<p style='x'>texte" << 5 << 0;
}

void TestNotesConversion::notesCutPosition()
{
    QFETCH(QString, html);
    QFETCH(int, limit);
    QFETCH(int, cut);
    QCOMPARE(::notesCutPosition(html, limit), qsizetype(cut));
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
    // Family and size fall back separately: a missing or unusable size gives 16 without touching a
    // chosen family.
    QTest::newRow("unset") << QVariant() << QVariant() << "Helvetica" << 16.0;
    QTest::newRow("chosen") << QVariant(QStringLiteral("Georgia")) << QVariant(12.5) << "Georgia" << 12.5;
    QTest::newRow("size zero") << QVariant(QStringLiteral("Arial")) << QVariant(0.0) << "Arial" << 16.0;
    QTest::newRow("size negative") << QVariant() << QVariant(-3) << "Helvetica" << 16.0;
    // Text that reads as a number is accepted as a size; text that does not falls back.
    QTest::newRow("size as text") << QVariant() << QVariant(QStringLiteral("18")) << "Helvetica" << 18.0;
    QTest::newRow("size garbage") << QVariant() << QVariant(QStringLiteral("grand")) << "Helvetica" << 16.0;
    // NaN compares false with every number, so a test for zero or less alone would let it through.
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

// Q_OBJECT in a .cpp file needs the generated .moc included at the end, after the class; Qt Test
// finds the slots through that meta-object.
VORN_GUILESS_TEST_MAIN(TestNotesConversion)
#include "tst_NotesConversion.moc"
