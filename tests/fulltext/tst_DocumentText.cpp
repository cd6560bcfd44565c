/*
 * Tests how text is taken out of documents, both inside the test process and through a separate
 * helper process. Most tests write a small file into the temporary folder, extract it and check
 * the outcome, text and error of the Result; the office tests carry the text on into an index and
 * search it. Shell scripts replace the real helper where it has to crash, hang, flood or answer
 * nonsense, to check that one bad document costs nothing but itself. The last tests run the real
 * program to count how often a helper is replaced and to read the address-space limit it sets on
 * itself.
 */
#include "DocumentFixtures.h"
#include "TestSupport.h"

#include "fulltext/DocumentText.h"
#include "fulltext/ExtractionHelper.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/FullTextSearcher.h"
#include "fulltext/IsolatedExtractor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace DocumentFixtures;
using DocumentText::Result;

class tst_DocumentText : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run, so files from earlier rows stay in place. The rows that
    // build an index derive its folder from their file name, and so need names that differ.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Builds a new extractor on each call, so no helper process is shared between two calls. Tests
    // about reuse make one extractor and keep it.
    static IsolatedExtractor helper(int timeoutMs = 10000)
    {
        IsolatedExtractor::Options options;
        // VORN_BINARY_DIR is a string literal set by the build and joined to "/vorn" at compile
        // time. The program must have been built there before these tests run.
        options.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
        options.arguments = ExtractionHelper::arguments();
        options.timeoutMs = timeoutMs;
        return IsolatedExtractor(options);
    }

    // Runs a script as the helper. Options takes the place of the real program's command line, so
    // the extractor itself works as usual. The output limit is 1 MiB unless the caller gives
    // another.
    static IsolatedExtractor shellHelper(const QString &script, int timeoutMs, qint64 outputLimit = 1024 * 1024)
    {
        IsolatedExtractor::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = { QStringLiteral("-c"), script };
        options.timeoutMs = timeoutMs;
        options.outputLimit = outputLimit;
        return IsolatedExtractor(options);
    }

private slots:
    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // empty: written by the row's own writer
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("absent");

        QTest::newRow("utf-8 text") << "note.txt" << QByteArray("La chaudière a été remplacée.\n")
                                    << "La chaudière a été remplacée."
                                    << "";
        // These bytes are not valid UTF-8, so the expected accents appear only if the reader falls
        // back to Latin-1. The upper-case extension must be recognised too.
        QTest::newRow("latin-1 text") << "ancien.TXT" << QByteArray("Facture d'\xe9lectricit\xe9 \xe0 payer")
                                      << "Facture d'électricité à payer"
                                      << "";
        // The byte-order mark is the absent text here: it must be removed, not handed on as an
        // invisible first character.
        QTest::newRow("utf-8 with byte-order mark")
            << "bom.md" << QByteArray("\xef\xbb\xbf# Relevé") << "# Relevé" << QString(QChar(0xFEFF));
        QTest::newRow("csv") << "compteur.csv" << QByteArray("date;index\n2024-01-02;électricité\n")
                             << "2024-01-02;électricité"
                             << "";
        // Tags inside a sentence must vanish without adding or losing a space, entities must be
        // decoded, and the title and style in the head must stay out.
        QTest::newRow("html without tags")
            << "page.html"
            << QByteArray("<html><head><title>Titre caché</title><style>p{}</style></head>"
                          "<body><p>Devis <b>chaudi&egrave;re</b> &amp; pose</p></body></html>")
            << "Devis chaudière & pose"
            << "Titre caché";
        // The absent word is the name of another entry of the archive, which must not leak into
        // the text.
        QTest::newRow("odt") << "lettre.odt" << QByteArray() << "la chaudière a été remplacée"
                             << "mimetype";
        QTest::newRow("docx") << "contrat.docx" << QByteArray() << "résiliation du contrat"
                              << "Types";
        QTest::newRow("pdf") << "facture.pdf" << QByteArray() << "la chaudière a été remplacée le"
                             << "";
        // The hyphen at the line end is joined with the next line: "Work-" and "ers" become
        // "Workers", and the hyphenated half must not remain.
        QTest::newRow("pdf word cut at the end of a line")
            << "affiche.pdf" << DocumentFixtures::pdf({ "le slogan des Work-", "ers of the World" })
            << "des Workers of the World"
            << "Work-";
    }

    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QFETCH(QString, absent);
        const QString file = path(name);
        // The office files get UTF-8 bytes and the PDF gets Latin-1 ones, matching the encoding
        // each declares. The literals are split before the final "e" because it is a hexadecimal
        // digit and would otherwise be read as part of the escape in front of it.
        if (name.endsWith(u".odt"))
            writeOdt(file,
                { "Bonjour,",
                    "la chaudi\xc3\xa8re a \xc3\xa9t\xc3\xa9 remplac\xc3\xa9"
                    "e" });
        else if (name.endsWith(u".docx"))
            writeDocx(file, { "Objet : r\xc3\xa9siliation du contrat" });
        else if (name == u"facture.pdf")
            writeFile(file,
                pdf({ "Facture de mars",
                    "la chaudi\xe8re a \xe9t\xe9 remplac\xe9"
                    "e le 3 mars" }));
        else
            writeFile(file, bytes);

        // In this process, and through the helper process as the index reads it.
        for (const bool isolated : { false, true }) {
            const Result result = isolated ? helper().extract(file) : DocumentText::extract(file);
            QCOMPARE(int(result.outcome), int(Result::Outcome::text));
            // Collapsing white space lets an expected phrase match even where the extractor put a
            // line break inside it.
            const QString simplified = result.text.simplified();
            QVERIFY2(simplified.contains(expected), qPrintable(simplified));
            if (!absent.isEmpty())
                QVERIFY2(!result.text.contains(absent), qPrintable(result.text));
        }
    }

    // Notes, comments, changes, fields and frames sit right against the words around them in
    // the XML, as word processors write them: each word must still be found on its own.
    void officeWordBoundaries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body"); // content.xml's office:text, or document.xml's w:body
        QTest::addColumn<QByteArray>("notes"); // word/footnotes.xml's and word/comments.xml's entries
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("absent");

        // The note sits directly between "montagne" and its own text, with the citation "2" in
        // between. Without separators the index would hold one long run such as "montagne2Note"
        // and none of the words. The search uses "note" for "Note", so case must not matter.
        QTest::newRow("odt footnote after its word")
            << "note.odt"
            << QByteArray("<text:p>au pied de la montagne<text:note text:id=\"ftn1\" text:note-class=\"footnote\">"
                          "<text:note-citation>2</text:note-citation><text:note-body><text:p>Note sur le "
                          "massif.</text:p></text:note-body></text:note> suivante</text:p>")
            << QByteArray() << QStringList { "montagne", "note", "massif", "suivante" } << QStringList {};
        QTest::newRow("odt endnote inside a word's neighbourhood")
            << "fin.odt"
            << QByteArray("<text:p>voir<text:note text:note-class=\"endnote\"><text:note-citation>i"
                          "</text:note-citation><text:note-body><text:p>Les sources</text:p></text:note-body>"
                          "</text:note>ensuite</text:p>")
            << QByteArray() << QStringList { "voir", "sources", "ensuite" } << QStringList {};
        // The comment's own text is wanted, but its author and date are not. The empty
        // annotation-end element is all that separates "tranquille" from "fin", so it has to act
        // as a word boundary.
        QTest::newRow("odt comment after its word")
            << "remarque.odt"
            << QByteArray("<text:p>un air d’apparence<office:annotation><dc:creator>Jeanne Martin</dc:creator>"
                          "<dc:date>2024-03-01T10:00:00</dc:date><text:p>Les chiffres manquent</text:p>"
                          "</office:annotation>tranquille<office:annotation-end/>fin</text:p>")
            << QByteArray() << QStringList { "apparence", "chiffres", "tranquille", "fin" }
            << QStringList { "Jeanne", "2024" };
        // Deleted text is stored in a list ahead of the paragraphs and must be left out together
        // with its author. The change marks within the paragraph are empty and must not disturb
        // the words beside them.
        QTest::newRow("odt tracked changes")
            << "suivi.odt"
            << QByteArray("<text:tracked-changes><text:changed-region text:id=\"ct1\"><text:deletion>"
                          "<office:change-info><dc:creator>Paul</dc:creator><dc:date>2024-01-02T00:00:00"
                          "</dc:date></office:change-info><text:p>retiré</text:p></text:deletion>"
                          "</text:changed-region></text:tracked-changes>"
                          "<text:p>le <text:change text:change-id=\"ct1\"/>contrat<text:change-start "
                          "text:change-id=\"ct2\"/> signé<text:change-end text:change-id=\"ct2\"/></text:p>")
            << QByteArray() << QStringList { "contrat", "signé" } << QStringList { "retiré", "Paul" };
        // The tab, the line break and the space are empty elements here, with no white space in
        // the XML itself. An extractor that gathers character data alone would yield
        // "undeuxtroisquatre".
        QTest::newRow("odt tabs, breaks, spaces, frames and cells")
            << "mise-en-page.odt"
            << QByteArray("<text:p>un<text:tab/>deux<text:line-break/>trois<text:s/>quatre<draw:frame><draw:text-box>"
                          "<text:p>légende</text:p></draw:text-box></draw:frame>cinq</text:p><table:table>"
                          "<table:table-row><table:table-cell><text:p>case</text:p></table:table-cell>"
                          "<table:table-cell><text:p>voisine</text:p></table:table-cell></table:table-row>"
                          "</table:table>")
            << QByteArray() << QStringList { "un", "deux", "trois", "quatre", "légende", "cinq", "case", "voisine" }
            << QStringList {};
        // The reference marks are empty runs, so "montagne" and "suivante" touch unless a
        // reference separates them. The footnote's text lives in a part of its own, and "massif"
        // is found only if that part is read as well.
        QTest::newRow("docx footnote and endnote references")
            << "note.docx"
            << QByteArray("<w:p><w:r><w:t>montagne</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r>"
                          "<w:r><w:t>suivante</w:t></w:r><w:r><w:endnoteReference w:id=\"3\"/></w:r><w:r>"
                          "<w:t>fin</w:t></w:r></w:p>")
            << QByteArray("<w:footnote w:id=\"2\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>Massif</w:t></w:r>"
                          "</w:p></w:footnote>")
            << QStringList { "montagne", "suivante", "fin", "massif" } << QStringList {};
        // The comment's text comes from a separate part, while its author is an attribute there
        // and must not become searchable.
        QTest::newRow("docx comments")
            << "remarque.docx"
            << QByteArray("<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>apparence</w:t></w:r>"
                          "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r><w:r>"
                          "<w:t>tranquille</w:t></w:r></w:p>")
            << QByteArray("<w:comment w:id=\"0\" w:author=\"Jeanne\"><w:p><w:r><w:annotationRef/></w:r><w:r>"
                          "<w:t>chiffres</w:t></w:r></w:p></w:comment>")
            << QStringList { "apparence", "tranquille", "chiffres" } << QStringList { "Jeanne" };
        // A field stores both its instruction and the result it displays. "site" is the displayed
        // result and must be found, while the instruction text in front of it must not.
        QTest::newRow("docx fields")
            << "champs.docx"
            << QByteArray("<w:p><w:r><w:t>page</w:t></w:r><w:fldSimple w:instr=\" PAGE \"><w:r><w:t>3</w:t></w:r>"
                          "</w:fldSimple><w:r><w:t>voir</w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                          "<w:r><w:instrText> HYPERLINK \"https://example.org\" </w:instrText></w:r><w:r>"
                          "<w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>site</w:t></w:r><w:r>"
                          "<w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t>officiel</w:t></w:r></w:p>")
            << QByteArray() << QStringList { "page", "voir", "site", "officiel" } << QStringList { "HYPERLINK" };
        // Inserted text counts and deleted text does not. The text box is stored twice, as a
        // choice and as a fallback for older readers, so reading both would index its contents
        // double; "doublon" marks the copy to ignore.
        QTest::newRow("docx tracked changes, tabs, breaks and text boxes")
            << "suivi.docx"
            << QByteArray(
                   "<w:p><w:r><w:t>un</w:t><w:tab/><w:t>deux</w:t><w:br/><w:t xml:space=\"preserve\">trois </w:t></w:r>"
                   "<w:ins><w:r><w:t>ajouté</w:t></w:r></w:ins><w:del><w:r><w:delText>retiré</w:delText></w:r>"
                   "</w:del><w:r><w:t xml:space=\"preserve\"> quatre</w:t></w:r><mc:AlternateContent><mc:Choice "
                   "Requires=\"wps\">"
                   "<w:drawing><w:txbxContent><w:p><w:r><w:t>encadré</w:t></w:r></w:p></w:txbxContent>"
                   "</w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>doublon"
                   "</w:t></w:r></w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent><w:r>"
                   "<w:t>cinq</w:t></w:r></w:p>")
            << QByteArray() << QStringList { "un", "deux", "trois", "ajouté", "quatre", "encadré", "cinq" }
            << QStringList { "retiré", "doublon" };
    }

    void officeWordBoundaries()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, notes);
        QFETCH(QStringList, found);
        QFETCH(QStringList, absent);
        const QString file = path(name);
        if (name.endsWith(u".odt")) {
            // Declares every prefix that the rows use, including draw, table and dc. An undeclared
            // prefix would make the XML malformed, and the row would fail for the wrong reason.
            const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
                                   "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                                   "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                                   "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                                   "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:body><office:text>"
                + body + "</office:text></office:body></office:document-content>";
            writeZip(file, { { "mimetype", "application/vnd.oasis.opendocument.text" }, { "content.xml", xml } });
        } else {
            const QByteArray ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                                  "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
            QList<std::pair<QByteArray, QByteArray>> parts {
                { "[Content_Types].xml", "<Types/>" },
                { "word/document.xml", "<w:document " + ns + "><w:body>" + body + "</w:body></w:document>" },
            };
            // The first tag decides which part the notes go into: footnotes for "<w:footnote",
            // comments for anything else. Rows without notes get neither part, so the extractor
            // also meets archives that lack them.
            if (notes.startsWith("<w:footnote"))
                parts.append({ "word/footnotes.xml", "<w:footnotes " + ns + ">" + notes + "</w:footnotes>" });
            else if (!notes.isEmpty())
                parts.append({ "word/comments.xml", "<w:comments " + ns + ">" + notes + "</w:comments>" });
            writeZip(file, parts);
        }

        // As the index reads it: through the helper, into the index, found by the searcher.
        const Result result = helper().extract(file);
        QCOMPARE(int(result.outcome), int(Result::Outcome::text));
        const QString folder = path(name + QStringLiteral(".index"));
        {
            // The inner scope destroys the index after the commit and before the searcher opens
            // the same folder, so the search sees only what was stored on disk.
            FullTextIndex index(folder);
            QVERIFY2(index.isOpen(), qPrintable(index.error()));
            index.addText(file, { 1, 1, true }, result.text);
            index.commit();
        }
        FullTextSearcher searcher(folder);
        // The index holds this one file, so a word that was kept apart gives exactly one hit. A
        // failure prints the extracted text, which shows what the word was glued to.
        for (const QString &word : found)
            QVERIFY2(searcher.search(word).size() == 1, qPrintable(word + QStringLiteral(" in: ") + result.text));
        for (const QString &word : absent)
            QVERIFY2(searcher.search(word).isEmpty(), qPrintable(word + QStringLiteral(" in: ") + result.text));
    }

    // A byte that is not UTF-8 (a Latin-1 "é" pasted by an old tool) costs that character only,
    // wherever it falls in the pieces the part is read in, and whatever follows the root element
    // is not read.
    void officeTextWithBadBytes()
    {
        const QString file = path(QStringLiteral("ancien.docx"));
        // Each lone Latin-1 byte looks like the start of a longer UTF-8 sequence, but what follows
        // does not continue it. Only that byte may be replaced: the ten characters of the first
        // paragraph stay ten, with U+FFFD in two places.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
                         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                         "<w:p><w:r><w:t>caf\xe9 cr\xe8me</w:t></w:r></w:p>";
        // Far enough for the bad bytes and the end to fall in different pieces of the reader.
        for (int i = 0; i < 20000; ++i)
            xml += "<w:p><w:r><w:t>ligne</w:t></w:r></w:p>";
        // The loop above added 20,000 paragraphs of 38 bytes each, so about 760,000 bytes lie
        // between the bad bytes and this end. The element after the root would make the document
        // malformed if the reader went on to it.
        xml += "<w:p><w:r><w:t>la chaudi\xc3\xa8re</w:t></w:r></w:p></w:body></w:document>\n<trailing/>";
        writeZip(file, { { "[Content_Types].xml", "<Types/>" }, { "word/document.xml", xml } });
        const Result result = helper().extract(file);
        QCOMPARE(int(result.outcome), int(Result::Outcome::text));
        // The message gives the start of the text in hexadecimal, because replacement characters
        // and wrongly decoded letters are hard to tell apart in a log.
        QVERIFY2(result.text.startsWith(QStringLiteral("caf\ufffd cr\ufffdme")),
            qPrintable(result.text.left(40).toUtf8().toHex()));
        QVERIFY(result.text.contains(QStringLiteral("la chaudière")));
    }

    // Two kinds of refusal are told apart: "skipped" for a file that is not a candidate, by its
    // format or size, and "failed" for one of a known format that could not be read.
    void refusedDocuments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("outcome");

        QTest::newRow("unknown format") << "photo.jpg" << int(Result::Outcome::skipped);
        QTest::newRow("over 200 MB") << "enorme.txt" << int(Result::Outcome::skipped);
        QTest::newRow("damaged pdf") << "abime.pdf" << int(Result::Outcome::failed);
        QTest::newRow("encrypted pdf") << "chiffre.pdf" << int(Result::Outcome::failed);
        QTest::newRow("docx that is no zip") << "faux.docx" << int(Result::Outcome::failed);
        QTest::newRow("odt without content") << "vide.odt" << int(Result::Outcome::failed);
        QTest::newRow("docx with broken xml") << "casse.docx" << int(Result::Outcome::failed);
        QTest::newRow("decompression bomb") << "bombe.docx" << int(Result::Outcome::failed);
    }

    void refusedDocuments()
    {
        QFETCH(QString, name);
        QFETCH(int, outcome);
        const QString file = path(name);
        if (name == u"photo.jpg") {
            writeFile(file, "\xff\xd8\xff chaudiere");
        } else if (name == u"enorme.txt") {
            QFile big(file);
            QVERIFY(big.open(QIODevice::WriteOnly));
            // One byte over the limit, so the row tests the boundary itself.
            QVERIFY(big.resize(DocumentText::kMaxFileSize + 1)); // sparse: no disk used
        } else if (name == u"abime.pdf") {
            // The first 60 bytes hold the header and the first object, cut off inside its
            // "endobj". The pages, the cross-reference table and the trailer are gone, though the
            // file still begins like a PDF.
            writeFile(file, pdf({ "chaudiere" }).left(60) + QByteArray(200, '\x07'));
        } else if (name == u"chiffre.pdf") {
            writeFile(file, encryptedPdf());
        } else if (name == u"faux.docx") {
            // Starts with the signature of a ZIP entry, so a look at the first bytes is not enough
            // to refuse it.
            writeFile(file, "PK\x03\x04 ceci n'est pas une archive");
        } else if (name == u"vide.odt") {
            // A sound archive that has no content.xml.
            writeZip(file, { { "mimetype", "application/vnd.oasis.opendocument.text" } });
        } else if (name == u"casse.docx") {
            // The closing tag does not match the opening one after some text was already read.
            // That text must be dropped, as the check on an empty result demands.
            writeZip(file, { { "word/document.xml", "<w:document><w:body><w:p><w:t>chaudiere</w:x></w:body>" } });
        } else if (name == u"bombe.docx") {
            // The blanks alone exceed the limit by 1 MiB, whatever the surrounding tags add.
            writeDocxBomb(file, DocumentText::kMaxXmlSize + 1024 * 1024);
            // Shows that the file on disk is small, so the refusal must come from the inflated
            // size and not from the file size.
            QVERIFY(QFileInfo(file).size() < 2 * 1024 * 1024);
        }
        // Both routes must agree on the outcome, return no partial text and give a reason, even
        // for files that are merely skipped.
        for (const bool isolated : { false, true }) {
            const Result result = isolated ? helper().extract(file) : DocumentText::extract(file);
            QCOMPARE(int(result.outcome), outcome);
            QVERIFY(result.text.isEmpty());
            QVERIFY(!result.error.isEmpty());
        }
    }

    void textBeyondTheLimitIsDropped()
    {
        const QString file = path(QStringLiteral("long.txt"));
        // "début " is six characters but seven bytes in UTF-8, and the limit is checked on
        // characters. The input is ten characters over it: the six here and the four of " fin".
        QByteArray bytes = "début ";
        bytes += QByteArray(DocumentText::kMaxTextLength, 'a');
        bytes += " fin";
        writeFile(file, bytes);
        const Result result = DocumentText::extract(file);
        // Overlong text is still a success; it is cut at the limit, not refused.
        QCOMPARE(int(result.outcome), int(Result::Outcome::text));
        QCOMPARE(result.text.size(), DocumentText::kMaxTextLength);
        QVERIFY(result.text.startsWith(u"début a"));
        QVERIFY(!result.text.endsWith(u"fin"));
    }

    // The helper that dies, hangs or writes without end costs only that document.
    void hostileHelpers_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("timeoutMs");

        // $$ is the shell's own process number, so the helper itself dies from the signal and not
        // a child of it.
        QTest::newRow("crash") << "kill -SEGV $$" << 10000;
        // Output that arrived before the abort must not be passed on as the document's text.
        QTest::newRow("abort after some text") << "printf chaudiere; kill -ABRT $$" << 10000;
        // exec replaces the shell, so the process that the extractor started is the one that
        // sleeps and no child is left behind when it is ended. The 300 ms limit keeps the row
        // short.
        QTest::newRow("hang") << "exec sleep 600" << 300;
        QTest::newRow("endless output") << "exec yes chaudiere" << 10000;
        // The shell starts properly and only then fails to run the program, so the extractor sees
        // a helper that ends without an answer and not a failed start.
        QTest::newRow("no such program") << "exec /nonexistent/vorn" << 10000;
    }

    void hostileHelpers()
    {
        QFETCH(QString, script);
        QFETCH(int, timeoutMs);
        const QString file = path(QStringLiteral("hostile.pdf"));
        writeFile(file, pdf({ "chaudiere" }));
        const Result result = shellHelper(script, timeoutMs).extract(file);
        QCOMPARE(int(result.outcome), int(Result::Outcome::failed));
        QVERIFY(result.text.isEmpty());
    }

    // One helper reads document after document; one that fails on a document is replaced,
    // and the next document is read by a fresh helper.
    void helperFailsMidBatch_data()
    {
        // A shell command placed into the script below, to be run when the path of the bad
        // document arrives.
        QTest::addColumn<QString>("onBadDocument");
        QTest::addColumn<int>("timeoutMs");

        QTest::newRow("crash") << "kill -SEGV $$" << 10000;
        // Announces 50 characters, sends 5 and dies. The incomplete answer must be discarded.
        QTest::newRow("crash after half an answer") << "printf '0 50\\nchaud'; kill -ABRT $$" << 10000;
        QTest::newRow("hang") << "exec sleep 600" << 300;
        QTest::newRow("endless output") << "exec yes chaudiere" << 10000;
        // Announces far more than the 1 MiB allowed without sending it. Here, and in the garbled
        // row, the script goes on running afterwards, so the extractor has to replace a helper
        // that is still alive.
        QTest::newRow("announced flood") << "echo '0 999999999999'" << 10000;
        QTest::newRow("garbled answer") << "echo 'pas une reponse'" << 10000;
        // A normal exit status is no excuse: leaving without an answer counts as a failure as
        // well.
        QTest::newRow("exit") << "exit 0" << 10000;
    }

    void helperFailsMidBatch()
    {
        QFETCH(QString, onBadDocument);
        QFETCH(int, timeoutMs);
        // Answers each path with "texte <file name>", except the bad document.
        const QString script
            = QStringLiteral("while read -r p; do case \"$p\" in *bad*) %1;; esac; "
                             "t=\"texte $(basename \"$p\")\"; printf '0 %s\\n%s' \"${#t}\" \"$t\"; done")
                  .arg(onBadDocument);
        // The script reads one path per line and answers with a line holding 0 and the length,
        // followed by the text itself. For first.pdf that is "0 15" and then "texte first.pdf".
        // Only %1 is filled in by arg(); each %s is left for the shell's printf.
        IsolatedExtractor extractor(IsolatedExtractor::Options {
            QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, timeoutMs, 1024 * 1024, 200 });
        QStringList files;
        // The bad document comes third, so there are answers before it from the first helper and
        // one after it from the replacement. The script looks at the paths alone and never opens
        // the files.
        for (const char *name : { "first.pdf", "second.odt", "bad.pdf", "third.docx" }) {
            files.append(path(QString::fromLatin1(name)));
            writeFile(files.last(), pdf({ "chaudiere" }));
        }
        // A failing comparison inside this lambda returns from the lambda only; the test is still
        // marked as failed, but goes on to the next step.
        const auto expectText = [&](const QString &file) {
            const Result result = extractor.extract(file);
            QCOMPARE(int(result.outcome), int(Result::Outcome::text));
            QCOMPARE(result.text, QStringLiteral("texte ") + QFileInfo(file).fileName());
        };
        expectText(files.at(0));
        expectText(files.at(1));
        // Two documents read and one start: the helper was kept between them.
        QCOMPARE(extractor.helpersStarted(), 1);
        const Result bad = extractor.extract(files.at(2));
        QCOMPARE(int(bad.outcome), int(Result::Outcome::failed));
        QVERIFY(bad.text.isEmpty());
        expectText(files.at(3));
        // Exactly one replacement, made for the document after the bad one. A helper started per
        // document would give a higher count.
        QCOMPARE(extractor.helpersStarted(), 2);
    }

    // The real helper answers many documents, of every outcome, in one process; it is
    // replaced after its quota of documents.
    void realHelperReadsManyDocuments()
    {
        IsolatedExtractor::Options options;
        options.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
        options.arguments = ExtractionHelper::arguments();
        // Three rounds of two documents make six requests: the first helper answers four and a
        // second one the other two, hence the two starts expected at the end.
        options.documentsPerHelper = 4;
        IsolatedExtractor extractor(options);
        const QString good = path(QStringLiteral("good.pdf"));
        writeFile(good, pdf({ "chaudiere" }));
        const QString damaged = path(QStringLiteral("damaged.pdf"));
        writeFile(damaged, "%PDF-1.4 broken");
        for (int round = 0; round < 3; ++round) {
            const Result text = extractor.extract(good);
            QCOMPARE(int(text.outcome), int(Result::Outcome::text));
            QVERIFY2(text.text.contains(u"chaudiere"), qPrintable(text.text));
            // A damaged file is an ordinary answer from the real helper and not a breakdown. If
            // each failure cost a helper, three rounds would start more than two.
            QCOMPARE(int(extractor.extract(damaged).outcome), int(Result::Outcome::failed));
        }
        QCOMPARE(extractor.helpersStarted(), 2);
    }

    void helperLimitsItsAddressSpace()
    {
        if (!ExtractionHelper::canLimitAddressSpace())
            QSKIP("no address-space limit in this build or on this system");
#if defined(Q_OS_LINUX)
        // The helper's own limit, read from the kernel while it waits for its document's path.
        QProcess helper;
        // Started directly, without the extractor, because the test needs the process number and
        // must hold the helper in its waiting state. No path is written to it.
        helper.start(QStringLiteral(VORN_BINARY_DIR "/vorn"), ExtractionHelper::arguments());
        QVERIFY(helper.waitForStarted(30000));
        const QString limitsFile = QStringLiteral("/proc/%1/limits").arg(helper.processId());
        // Returns nothing while the file cannot be read or has no such line, so the polling below
        // simply tries again.
        const auto addressLimit = [&limitsFile] {
            QFile limits(limitsFile);
            if (!limits.open(QIODevice::ReadOnly))
                return QByteArray();
            for (const QByteArray &line : limits.readAll().split('\n')) {
                // The kernel pads the columns with spaces; simplified() reduces them to single
                // ones. The line carries the soft and the hard limit.
                if (line.startsWith("Max address space"))
                    return line.simplified();
            }
            return QByteArray();
        };
        // Polled because the process counts as started before it has had time to lower its own
        // limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            addressLimit().contains(QByteArray::number(ExtractionHelper::kAddressSpaceLimit)), 30000);
        // Closing its input is the helper's signal to stop, so it must leave by itself here
        // without being killed.
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0); // the end of its input, no document
#endif
    }
};

// The guiless main creates no GUI application, so these tests also run without a display.
QTEST_GUILESS_MAIN(tst_DocumentText)
#include "tst_DocumentText.moc"
