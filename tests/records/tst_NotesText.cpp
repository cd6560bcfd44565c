/*
 * Checks how stored notes are reduced to plain text, and how the first line with something to show
 * is picked from them. Most rows build their input with notesToHTML, so the wrapper of the stored
 * form is part of what is read and must leave no trace; others pass raw HTML in other shapes. A
 * last slot feeds notes of several million characters to show that the first line comes from a
 * bounded start of the note.
 */
#include "TestSupport.h"

#include "records/NotesConversion.h"
#include "records/NotesText.h"

#include <QTest>

// Stored notes read as text for the list and the search.
class TestNotesText : public QObject
{
    Q_OBJECT

private slots:
    void plainText_data();
    void plainText();
    void firstLine_data();
    void firstLine();
    void firstLine_hugeNoteReadOnlyFromItsStart();
};

void TestNotesText::plainText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");
    QTest::newRow("edit form") << notesToHTML(QStringLiteral("Réunion lundi\nsalle 2")) << "Réunion lundi\nsalle 2";
    QTest::newRow("edit form, empty") << notesToHTML(QString()) << "";
    // The > inside the quoted href does not close the tag; otherwise y'> would be left in the
    // text.
    QTest::newRow("typed markup removed")
        << notesToHTML(QStringLiteral("<b>gras</b> <a href='x>y'>lien</a>")) << "gras lien";
    QTest::newRow("references decoded") << notesToHTML(
        QStringLiteral("R&amp;D &lt;b&gt; &quot;x&quot; &eacute;t&eacute; &euro; &hellip; &#233;&#xE9;"))
                                        << "R&D <b> \"x\" été € … éé";
    QTest::newRow("no-break spaces") << notesToHTML(QStringLiteral("a&nbsp;:\u00a0b")) << "a\u00a0:\u00a0b";
    // Zero, a lone surrogate and a number beyond Unicode, here also too large for 32 bits, give
    // one U+FFFD apiece instead of a broken string.
    QTest::newRow("references to nothing")
        << notesToHTML(QStringLiteral("&#0;&#xD800;&#99999999999;")) << "\ufffd\ufffd\ufffd";
    QTest::newRow("astral reference") << notesToHTML(QStringLiteral("&#x1F600;")) << "\U0001F600";
    // An unknown name, a missing semicolon or a missing number leaves the characters as typed.
    QTest::newRow("not references") << notesToHTML(QStringLiteral("& &; &inconnu; &amp &#; &#x;"))
                                    << "& &; &inconnu; &amp &#; &#x;";
    // Decoding goes over the text once: the result of an escaped ampersand is not read again, or
    // the first word would end as a less-than sign.
    QTest::newRow("decoded once") << notesToHTML(QStringLiteral("&amp;lt; &amp;nbsp;")) << "&lt; &nbsp;";
    QTest::newRow("stray less-than kept") << notesToHTML(QStringLiteral("1 < 2, a<3, <>")) << "1 < 2, a<3, <>";
    QTest::newRow("comment removed") << notesToHTML(QStringLiteral("a<!-- <b>x</b> -->b")) << "ab";
    // A block tag, opening or closing, gives one line feed and neighbours are not merged: between
    // un and deux stand the end of div, ul and li, hence three.
    QTest::newRow("blocks on lines") << QStringLiteral("<div>un</div><ul><li>deux</li></ul><h1>trois</h1>")
                                     << "\nun\n\n\ndeux\n\n\ntrois\n";
    QTest::newRow("breaks of any spelling") << notesToHTML(QStringLiteral("a<BR/>b<br />c")) << "a\nb\nc";
    QTest::newRow("head content left out") << QStringLiteral(
        "<html><head><title>Titre</title><style>p { color: red }</style></head><body>mémo</body></html>")
                                           << "mémo";
    // The less-than sign inside the script opens no tag, and the closing tag is matched whatever
    // its case.
    QTest::newRow("script left out") << QStringLiteral("a<script>if (x < y) z();</SCRIPT>b") << "ab";
    QTest::newRow("unclosed tag dropped") << QStringLiteral("texte<span class='x") << "texte";
    QTest::newRow("plain text unchanged") << QStringLiteral("juste du texte") << "juste du texte";
}

void TestNotesText::plainText()
{
    QFETCH(QString, stored);
    QFETCH(QString, text);
    QCOMPARE(notesPlainText(stored), text);
}

void TestNotesText::firstLine_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("line");
    QTest::newRow("edit form") << notesToHTML(QStringLiteral("Première ligne\nseconde")) << "Première ligne";
    // A line holding just U+00A0 counts as blank, and the chosen line loses the spaces around it.
    QTest::newRow("blank lines first") << notesToHTML(QStringLiteral("\n  \n\u00a0\n  Texte  \nsuite")) << "Texte";
    // Blankness is judged once the tags are gone, so the empty b and i lines are skipped.
    QTest::newRow("markup only lines first")
        << notesToHTML(QStringLiteral("<b></b>\n<i> </i>\n<b>Gras</b> fin")) << "Gras fin";
    QTest::newRow("no text") << notesToHTML(QStringLiteral("\n<br>\n")) << "";
    QTest::newRow("empty") << QString() << "";
    QTest::newRow("paragraphs of another origin")
        << QStringLiteral("<html><body><p></p><p>mémo</p><p>x</p></body></html>") << "mémo";
}

void TestNotesText::firstLine()
{
    QFETCH(QString, stored);
    QFETCH(QString, line);
    QCOMPARE(notesFirstLine(stored), line);
}

void TestNotesText::firstLine_hugeNoteReadOnlyFromItsStart()
{
    // Notes of 48 million characters on one line, and of a million blank lines before a word.
    const QString words = QStringLiteral("mot&eacute; <b>gras</b> ").repeated(2 << 20);
    const QString line = notesFirstLine(notesToHTML(words));
    // The bound shows the reading stopped early; the comparison with the full conversion shows
    // that the stop split no tag or reference into visible debris.
    QVERIFY(line.size() <= 32 * 1024);
    QVERIFY(line.startsWith(QStringLiteral("moté gras moté gras")));
    QVERIFY(notesPlainText(notesToHTML(words)).startsWith(line));

    // As a line feed is stored as a four-character break tag, loin stands more than four million
    // characters into the note.
    const QString lines = QStringLiteral("\n").repeated(1 << 20) + QStringLiteral("loin");
    QCOMPARE(notesFirstLine(notesToHTML(QStringLiteral("  \nici\n") + lines)), QStringLiteral("ici"));
    // Nothing to show within the start read: no line, rather than the whole note converted.
    QCOMPARE(notesFirstLine(notesToHTML(lines)), QString());
}

VORN_GUILESS_TEST_MAIN(TestNotesText)
#include "tst_NotesText.moc"
