/*
 * Checks the document that renderNotes builds from stored notes and a chosen font. Each test hands
 * it HTML, either written out raw or produced by notesToHTML, then inspects the resulting
 * QTextDocument through its plain text, the character format at a given word, its resources or its
 * painted pixels. Data rows supply the markup variants, and a fresh IsolatedHome is set up for
 * each row, where tests that need files on disk write them. The tests on local files also load the
 * same notes into an ordinary QTextDocument, which proves that the markup would show the file if
 * nothing stopped it.
 */
#include "WidgetTestSupport.h"

#include "detail/ui/NotesRendering.h"
#include "records/NotesConversion.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtMath>

#include <memory>

using namespace TestSupport;

namespace
{

// The character format at the first occurrence of a word.
QTextCharFormat formatOf(QTextDocument *document, const QString &word)
{
    // The search has no flags, so it ignores case and also matches inside longer words. The words
    // the tests look up must therefore be distinct within their notes.
    const QTextCursor found = document->find(word);
    // A word that is absent gives a default format, so the caller's comparison of family, size or
    // link fails instead of reading some other character.
    if (found.isNull())
        return {};
    QTextCursor cursor(document);
    // QTextCursor::charFormat() describes the character before the cursor, hence the step past the
    // first letter. In "simple gras", "gras" starts at 7 and the cursor goes to 8 to read the "g";
    // at 7 it would report the space.
    cursor.setPosition(found.selectionStart() + 1);
    return cursor.charFormat();
}

const QString kFamily = QStringLiteral("DejaVu Serif");

// Whether any pixel of the document, painted on white, is the pure red of the test image.
bool paintsRed(QTextDocument *document)
{
    // The width must be set before the height is asked for, since the height depends on where
    // lines wrap and on what percentage widths resolve to.
    document->setTextWidth(400);
    // Rounding up keeps a last partial pixel row. The minimum of 1 avoids a null image, which
    // could not be painted on, when the document has no height.
    QImage canvas(400, qMax(1, qCeil(document->size().height())), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&canvas);
        document->drawContents(&painter);
    }
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            // The comparison is exact: blended pixels at the edge of a glyph or image do not
            // count, a solid patch does.
            if (canvas.pixel(x, y) == qRgb(255, 0, 0))
                return true;
        }
    }
    return false;
}

// Image names left in the document, which Qt's image handler would try to read.
QStringList imageNames(QTextDocument *document)
{
    QStringList names;
    // Walking the blocks also reaches paragraphs inside table cells. An image sits in its block as
    // a fragment whose format carries the source name.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() && !format.toImageFormat().name().isEmpty())
                names << format.toImageFormat().name();
        }
    }
    return names;
}

} // namespace

// Stored notes turned into the rich text the detail pane shows.
class TestNotesRendering : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every data row, not just once per test function, so files written
    // for one row are not found by the next.
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void fourWords_takeChosenFamilyAndSizeKeepingTraits_data();
    void fourWords_takeChosenFamilyAndSizeKeepingTraits();
    void missingFamily_fallsBackToSystemFontAtChosenSize();
    void otherAttributes_areKept();
    void ownSizesAndHeadings_takeChosenSize();
    void nothingToRender_givesNull();
    void emptyParagraph_rendersEmptyDocument();
    void badInput_rendersWithoutLoadingAnything_data();
    void badInput_rendersWithoutLoadingAnything();
    void localResources_areNeverRead_data();
    void localResources_areNeverRead();
    void strayLessThan_keepsTheTextAfterIt_data();
    void strayLessThan_keepsTheTextAfterIt();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestNotesRendering::fourWords_takeChosenFamilyAndSizeKeepingTraits_data()
{
    QTest::addColumn<QString>("notes");
    // This row goes through notesToHTML, while the two below give renderNotes raw HTML with other
    // spellings of the same traits.
    QTest::newRow("stored form") << notesToHTML(
        QStringLiteral("simple <b>gras</b> <i>penché</i> <b><i>lesdeux</i></b>"));
    QTest::newRow("strong and em") << QStringLiteral(
        "<p>simple <strong>gras</strong> <em>penché</em> <em><strong>lesdeux</strong></em></p>");
    // The paragraph's own Courier and 30pt must lose to the chosen font while the traits survive.
    // QFont::bold() is true for any weight above medium, so 600 and 700 both count as bold.
    QTest::newRow("css weights") << QStringLiteral(
        "<p style='font-family:Courier; font-size:30pt'>simple <span style='font-weight:700'>gras</span> "
        "<span style='font-style:italic'>penché</span> <span "
        "style='font-weight:600;font-style:italic'>lesdeux</span></p>");
}

void TestNotesRendering::fourWords_takeChosenFamilyAndSizeKeepingTraits()
{
    // Without this font installed, the family comparisons below would fail for a reason unrelated
    // to the rendering.
    QVERIFY2(QFontDatabase::hasFamily(kFamily), "the test font is missing (fonts-dejavu-core)");
    QFETCH(QString, notes);
    const std::unique_ptr<QTextDocument> document = renderNotes(notes, NoteFont { kFamily, 21.0 });
    QVERIFY(document);
    QCOMPARE(document->toPlainText().trimmed(), QStringLiteral("simple gras penché lesdeux"));

    struct Expected {
        // Kept as UTF-8 bytes so that the same pointer can serve as the QVERIFY2 message, which
        // names the failing word.
        const char *word;
        bool bold;
        bool italic;
    };
    for (const Expected &e : { Expected { "simple", false, false }, Expected { "gras", true, false },
             Expected { "penché", false, true }, Expected { "lesdeux", true, true } }) {
        const QString word = QString::fromUtf8(e.word);
        const QFont font = formatOf(document.get(), word).font();
        QCOMPARE(font.family(), kFamily);
        QCOMPARE(font.pointSizeF(), 21.0);
        QVERIFY2(font.bold() == e.bold, e.word);
        QVERIFY2(font.italic() == e.italic, e.word);
    }
}

void TestNotesRendering::missingFamily_fallsBackToSystemFontAtChosenSize()
{
    const QString missing = QStringLiteral("Vorn Missing Family 9");
    // The fallback is exercised only if the family really is unknown to the font database.
    QVERIFY(!QFontDatabase::hasFamily(missing));
    const std::unique_ptr<QTextDocument> document
        = renderNotes(notesToHTML(QStringLiteral("un <b>deux</b>")), NoteFont { missing, 13.0 });
    QVERIFY(document);
    // The expected family is asked of the platform because it differs between machines and desktop
    // settings.
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const QString &word : { QStringLiteral("un"), QStringLiteral("deux") }) {
        const QFont font = formatOf(document.get(), word).font();
        QCOMPARE(font.family(), system);
        QCOMPARE(font.pointSizeF(), 13.0);
    }
    // Replacing the family must not reset the weight that the markup gave.
    QVERIFY(formatOf(document.get(), QStringLiteral("deux")).font().bold());
}

void TestNotesRendering::otherAttributes_areKept()
{
    const std::unique_ptr<QTextDocument> document
        = renderNotes(notesToHTML(QStringLiteral(
                          "<a href=\"https://example.org/x\">lien</a> <span style=\"color:#ff0000\">rouge</span> "
                          "<u>souligné</u>")),
            NoteFont { kFamily, 15.0 });
    QVERIFY(document);
    const QTextCharFormat link = formatOf(document.get(), QStringLiteral("lien"));
    QVERIFY(link.isAnchor());
    QCOMPARE(link.anchorHref(), QStringLiteral("https://example.org/x"));
    // The link has no underline markup of its own, so the underline has to come from its being a
    // link.
    QVERIFY(link.fontUnderline());
    QCOMPARE(link.font().family(), kFamily);
    const QTextCharFormat red = formatOf(document.get(), QStringLiteral("rouge"));
    QCOMPARE(red.foreground().color(), QColor(0xff, 0, 0));
    QCOMPARE(red.font().pointSizeF(), 15.0);
    QVERIFY(formatOf(document.get(), QStringLiteral("souligné")).fontUnderline());
    // The underline must stay within its own words: "rouge" stands between two underlined ones and
    // has to remain plain.
    QVERIFY(!formatOf(document.get(), QStringLiteral("rouge")).fontUnderline());
}

void TestNotesRendering::ownSizesAndHeadings_takeChosenSize()
{
    // Four ways for notes to carry a size of their own: a heading, a CSS size in pixels, a font
    // element and a relative size. Each has to end at 11 points.
    const std::unique_ptr<QTextDocument> document = renderNotes(
        QStringLiteral("<h1>titre</h1><p><span style='font-size:40px'>pixels</span> <font size=7>grand</font> "
                       "<small>petit</small></p>"),
        NoteFont { kFamily, 11.0 });
    QVERIFY(document);
    for (const QString &word :
        { QStringLiteral("titre"), QStringLiteral("pixels"), QStringLiteral("grand"), QStringLiteral("petit") }) {
        const QFont font = formatOf(document.get(), word).font();
        QCOMPARE(font.pointSizeF(), 11.0);
        // QFont reports a pixel size of -1 when its size was set in points, so a leftover 40px
        // would show up here.
        QCOMPARE(font.pixelSize(), -1);
    }
    // Only the size of a heading is levelled; its bold stays.
    QVERIFY(formatOf(document.get(), QStringLiteral("titre")).font().bold());
}

void TestNotesRendering::nothingToRender_givesNull()
{
    // Absent notes and a null string both give no document at all, unlike the converted empty
    // string in the next test.
    QVERIFY(!renderNotes(std::nullopt, NoteFont { kFamily, 16.0 }));
    QVERIFY(!renderNotes(QString(), NoteFont { kFamily, 16.0 }));
}

void TestNotesRendering::emptyParagraph_rendersEmptyDocument()
{
    // The same null string passed through notesToHTML first does give a document, one without
    // visible text. Callers can thus tell empty notes from absent ones.
    const std::unique_ptr<QTextDocument> document = renderNotes(notesToHTML(QString()), NoteFont { kFamily, 16.0 });
    QVERIFY(document);
    QVERIFY(document->toPlainText().trimmed().isEmpty());
}

void TestNotesRendering::badInput_rendersWithoutLoadingAnything_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("resource"); // a resource the notes name, never to be loaded
    QTest::newRow("unclosed tags") << "<p><b><i><table><tr><td>cellule<ul><li>x"
                                   << "";
    QTest::newRow("script") << "<script>alert('x')</script><p>texte</p><iframe src='https://example.org'>"
                            << "";
    QTest::newRow("remote image") << "<p>a<img src='http://127.0.0.1:9/x.png'>b</p>"
                                  << "http://127.0.0.1:9/x.png";
    QTest::newRow("style sheet link") << "<link rel='stylesheet' href='http://127.0.0.1:9/s.css'><p>a</p>"
                                      << "http://127.0.0.1:9/s.css";
    // LOCAL is a placeholder because data functions run before init(), when the home folder does
    // not exist yet. The test swaps in the real file URL.
    QTest::newRow("local image") << "<p><img src='LOCAL'></p>"
                                 << "LOCAL";
    QString big;
    // Each repetition is 17 characters, so 100,000 of them make 1.7 million, which fits the
    // reserved space without reallocation.
    big.reserve(3'000'000);
    for (int i = 0; i < 100'000; ++i)
        big += QStringLiteral("<b>mot</b> texte ");
    QTest::newRow("megabytes") << notesToHTML(big) << "";
    QByteArray garbage(200'000, '\0');
    // The fixed seed yields the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(42);
    for (char &c : garbage)
        c = static_cast<char>(generator.bounded(256));
    // Latin-1 maps each byte to one character, so the string has 200,000 characters, control
    // characters and NULs included.
    QTest::newRow("binary garbage") << QString::fromLatin1(garbage) << "";
}

void TestNotesRendering::badInput_rendersWithoutLoadingAnything()
{
    QFETCH(QString, notes);
    QFETCH(QString, resource);
    if (resource == QLatin1String("LOCAL")) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = m_home->root() + QStringLiteral("/pic.png");
        QVERIFY(image.save(path));
        resource = QUrl::fromLocalFile(path).toString();
        notes.replace(QLatin1String("LOCAL"), resource);
    }
    const std::unique_ptr<QTextDocument> document = renderNotes(notes, NoteFont { kFamily, 16.0 });
    QVERIFY(document);
    // Layout asks for every image it draws.
    QVERIFY(document->size().height() >= 0);
    // QTextDocument::resource() looks at what the document already holds and otherwise asks it to
    // load the name. An invalid result therefore covers both cases.
    if (!resource.isEmpty())
        QVERIFY(!document->resource(QTextDocument::ImageResource, QUrl(resource)).isValid());
    // Script source must not turn up as readable text either.
    QVERIFY(!document->toPlainText().contains(QLatin1String("alert(")));
}

void TestNotesRendering::localResources_areNeverRead_data()
{
    // IMAGE stands for a red image on disk, CSS for a style sheet that turns text red.
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("resource"); // as the notes name it
    QTest::newRow("absolute path") << "<p>a<img src='IMAGE'>b</p>"
                                   << "IMAGE";
    QTest::newRow("absolute path with size") << "<p>a<img src='IMAGE' width='40' height='40'>b</p>"
                                             << "IMAGE";
    // The path put in place of IMAGE is absolute and begins with a slash, which gives the three
    // slashes of a local file URL.
    QTest::newRow("file url") << "<p>a<img src='file://IMAGE'>b</p>"
                              << "file://IMAGE";
    // This name leads to the image only while the test has made the home folder the current one.
    QTest::newRow("relative path") << "<p>a<img src='pic.png' width='40' height='40'>b</p>"
                                   << "pic.png";
    QTest::newRow("background attributes")
        << "<table background='IMAGE' width='100%'><tr><td background='IMAGE' height='40'>x</td></tr></table>"
        << "IMAGE";
    QTest::newRow("css url") << "<p style=\"background-image: url('IMAGE')\">x<br>y<br>z</p>"
                             << "IMAGE";
    QTest::newRow("style sheet") << "<link rel='stylesheet' type='text/css' href='CSS'/><p>rouge</p>"
                                 << "CSS";
}

void TestNotesRendering::localResources_areNeverRead()
{
    QFETCH(QString, notes);
    QFETCH(QString, resource);
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 0));
    const QString imagePath = m_home->root() + QStringLiteral("/pic.png");
    QVERIFY(image.save(imagePath));
    const QString cssPath = m_home->root() + QStringLiteral("/red.css");
    QFile css(cssPath);
    QVERIFY(css.open(QIODevice::WriteOnly));
    css.write("p, td { color: #ff0000; background-color: #ff0000 }");
    css.close();
    // Both strings are edited in place so that the resource asked for later is spelled exactly as
    // in the notes.
    for (QString *text : { &notes, &resource }) {
        text->replace(QLatin1String("IMAGE"), imagePath);
        text->replace(QLatin1String("CSS"), cssPath);
    }
    // Relative names resolve against the working folder.
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_home->root()));
    // The same notes in a document that loads what they name do show red: the fixture is sound.
    QTextDocument loading;
    loading.setHtml(notes);
    const bool fixtureRed = paintsRed(&loading);
    // Rendering and painting both happen before the working folder is restored, since a relative
    // name could be resolved at either moment.
    const std::unique_ptr<QTextDocument> document = renderNotes(notes, NoteFont { kFamily, 16.0 });
    const bool red = document && paintsRed(document.get());
    // Restored before the checks, because a failing QVERIFY returns at once and would leave later
    // rows running in this row's folder.
    QDir::setCurrent(oldCurrent);
    QVERIFY(fixtureRed);
    QVERIFY(document);
    // A renderer that threw all the content away would show no red either, so some text has to
    // remain.
    QVERIFY(!document->toPlainText().trimmed().isEmpty());
    QVERIFY2(!red, "a resource named in the notes was read and drawn");
    QVERIFY(!document->resource(QTextDocument::ImageResource, QUrl(resource)).isValid());
    // The file is also asked for by its URL, in case it was stored under another spelling than the
    // one in the notes.
    QVERIFY(!document->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(imagePath)).isValid());
    QCOMPARE(imageNames(document.get()), QStringList());
}

void TestNotesRendering::strayLessThan_keepsTheTextAfterIt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("bold"); // a word that markup set in bold, if any
    // Neither sign starts or ends a tag here, yet an HTML parser could take everything between
    // them for one and lose it.
    QTest::newRow("< and >") << "budget < 500 € et délai > 2 semaines"
                             << "budget < 500 € et délai > 2 semaines"
                             << "";
    QTest::newRow("< before a digit") << "prix <10 € le kilo"
                                      << "prix <10 € le kilo"
                                      << "";
    QTest::newRow("heart") << "<3 merci"
                           << "<3 merci"
                           << "";
    QTest::newRow("< last") << "a <"
                            << "a <"
                            << "";
    // The stray sign stands between real tags: it must be kept as text while the markup on both
    // sides still works.
    QTest::newRow("beside markup") << "<b>gras</b> si x<5 <i>penché</i>"
                                   << "gras si x<5 penché"
                                   << "gras";
    // The sign inside the comment must not be rescued as text. The whole comment goes, leaving "a
    // " followed by "b".
    QTest::newRow("comment dropped") << "a <!-- c < d --><b>b</b>"
                                     << "a b"
                                     << "b";
}

void TestNotesRendering::strayLessThan_keepsTheTextAfterIt()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, bold);
    const std::unique_ptr<QTextDocument> document = renderNotes(notesToHTML(typed), NoteFont { kFamily, 16.0 });
    QVERIFY(document);
    QCOMPARE(document->toPlainText().trimmed(), shown);
    // Confirms that keeping stray signs did not turn the real tags into plain text.
    if (!bold.isEmpty())
        QVERIFY(formatOf(document.get(), bold).font().bold());
}

VORN_WIDGET_TEST_MAIN(TestNotesRendering)
#include "tst_NotesRendering.moc"
