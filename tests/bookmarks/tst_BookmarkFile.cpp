/*
 * Tests how bookmark files are parsed, turned into an import plan, summarised for the user and
 * written out again. Bytes pass through BookmarkFile::parse into links and folders,
 * BookmarkImport::plan sorts the links into new items, duplicates and ignored ones, and
 * BookmarkFile::produce or write goes the other way. Several tests chain these steps, so an
 * exported file is parsed again and compared with its source. Parsing keeps links that cannot be
 * imported; leaving them out is the plan's job. Tests that need real files on disk make their own
 * isolated home.
 */
#include "TestSupport.h"
#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"
#include "records/NotesConversion.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QUrl>

#include <algorithm>

using namespace TestSupport;

namespace
{

// The name is relative to the test data directory, and the bytes come back undecoded because
// finding the encoding is part of what is tested.
QByteArray fixture(const char *name)
{
    return readFile(QStringLiteral(VORN_TEST_DATA_DIR "/bookmarks/") + QString::fromLatin1(name));
}

// One line per link: folders / title | href | date | description | tags.
QStringList describe(const BookmarkFile::Parsed &parsed)
{
    // The values go to one arg() call with several arguments, which fills the places in a single
    // pass, so a "%1" inside a title or an address is not replaced in turn. A link without a date
    // shows "-".
    QStringList lines;
    for (const BookmarkFile::Link &link : parsed.links)
        lines.append(QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
                         .arg(link.folders.join(QLatin1Char('>')), link.title, link.href,
                             link.addDate ? QString::number(*link.addDate) : QStringLiteral("-"), link.description,
                             link.tags.join(QLatin1Char(','))));
    return lines;
}

// Folders are listed apart from the links so that an empty one is seen too, such as "Barre de
// favoris>Vide", which no link mentions.
QStringList folderPaths(const BookmarkFile::Parsed &parsed)
{
    QStringList paths;
    for (const QStringList &folders : parsed.folders)
        paths.append(folders.join(QLatin1Char('>')));
    return paths;
}

// Takes Unix seconds, as bookmark files write them, and shifts them by kReferenceOffset to the
// scale Timestamp is built from. Without the shift the exported ADD_DATE would not match the
// number given here.
LinkItem fiche(const QString &title, const QString &path, const QString &category, double unixSeconds,
    std::optional<QString> notes = std::nullopt, LinkKind kind = LinkKind::url)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = path;
    item.category = category;
    item.createdAt = Timestamp::fromReferenceSeconds(unixSeconds - Timestamp::kReferenceOffset);
    item.notes = std::move(notes);
    item.kind = kind;
    return item;
}

// Collects in memory what the export hands out piece by piece. Returning true from the callback
// asks for the next piece; returning false is how a failed write is reported.
QByteArray produced(const QList<LinkItem> &items, const QStringList &categories)
{
    QByteArray bytes;
    BookmarkFile::produce(items, categories, [&bytes](QByteArrayView piece) {
        bytes.append(piece);
        return true;
    });
    return bytes;
}

} // namespace

class TestBookmarkFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parse_deepNestingIsCutAt32();
    void parse_invalidUtf8IsReplaced();
    void plan_countsDuplicatesAndIgnoredLinks();
    void plan_fileLinksToExistingTargets();
    void summaryText_data();
    void summaryText();
    void export_roundTrip();
    void export_escapesAndNests();
    void export_escapesAtEveryPlace();
    void export_failureLeavesTargetAlone();
    void parse_cancelStops();
    void parse_charsetsOfQt();
    void parse_dates_data();
    void parse_dates();
    void plan_skipsWhatCannotOpen();
    void plan_descriptionsAreText_data();
    void plan_descriptionsAreText();
    void export_leavesOutHiddenSchemes();
};

// Columns are the raw bytes, the expected links as describe() writes them, and the expected folder
// paths, both in file order.
void TestBookmarkFile::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("folders");

    // The place: and javascript: links are expected here because the parser reports what the file
    // holds. The test plan_countsDuplicatesAndIgnoredLinks uses the same fixture to check that the
    // plan drops them.
    QTest::newRow("firefox") << fixture("firefox.html")
                             << QStringList {
                                    QStringLiteral(" | Obtenir de l'aide | https://www.mozilla.org/fr/firefox/ | "
                                                   "1700000000 |  | "),
                                    QStringLiteral(
                                        " | Récemment marqués | place:sort=8&maxResults=10 | 1700000001 |  | "),
                                    QStringLiteral("Barre personnelle | Exemple & Cie | https://Example.COM:443 | "
                                                   "1690000500 | Un site d’exemple <fiable> | travail,lecture"),
                                    QStringLiteral("Barre personnelle>Outils | Forge | https://git.example.org/ | "
                                                   "1690000700 |  | "),
                                    QStringLiteral("Barre personnelle>Outils | Bookmarklet | javascript:alert(1) | "
                                                   "1690000800 |  | "),
                                    QStringLiteral(" | Ancre | https://example.com/#top | - |  | "),
                                    QStringLiteral(" | Doublon | https://example.com/ | 1690000900 |  | "),
                                }
                             << QStringList { QStringLiteral("Barre personnelle"),
                                    QStringLiteral("Barre personnelle>Outils") };
    // Covers a folder without links and a link without a title: the folder is still listed, and
    // the title stays empty instead of being filled with the address.
    QTest::newRow("chromium") << fixture("chromium.html")
                              << QStringList {
                                     QStringLiteral("Barre de favoris | Actualités | "
                                                    "https://news.example.net/a?b=1&c=2 | 1600000200 |  | "),
                                     QStringLiteral("Autres favoris | Page blanche | about:blank | 1600000500 |  | "),
                                     QStringLiteral(
                                         "Autres favoris |  | https://xn--caf-dma.example/ | 1600000600 |  | "),
                                 }
                              << QStringList { QStringLiteral("Barre de favoris"), QStringLiteral("Barre de favoris>Vide"),
                                     QStringLiteral("Autres favoris") };
    // Lower case, CR/LF, no closing </dt> or </dd>, a description on two lines.
    QTest::newRow("bookmark manager")
        << fixture("manager.html")
        << QStringList {
               QStringLiteral(" | Shaarli | https://shaarli.example/?x | 1500000000 | Première ligne\nseconde ligne | "
                              "linux,outils"),
               QStringLiteral("Dossier | Deux | https://deux.example/ | 1500000100 |  | "),
               QStringLiteral(" | Données | data:text/plain,x | - |  | "),
           }
        << QStringList { QStringLiteral("Dossier") };
    // Upper-case tags, unclosed <DT>, entities in the title and the address, a <p> after each <DL>.
    QTest::newRow("upper case, entities") << QByteArray("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><p><DT><H3>A &eacute;t&eacute;"
                                                        "</H3><DL><p><DT><A HREF=\"https://a.example/?q=1&amp;r=&#50;\""
                                                        " ADD_DATE=\" 42 \">&laquo;&nbsp;Un&nbsp;&raquo;</A><DT><A "
                                                        "HREF=\"https://b.example/\" ADD_DATE=\"-5\">B</A></DL><p></DL>")
                                          << QStringList {
                                                 QStringLiteral("A été | «\u00a0Un\u00a0» | https://a.example/?q=1&r=2 | 42 |  | "),
                                                 QStringLiteral("A été | B | https://b.example/ | - |  | "),
                                             }
                                          << QStringList { QStringLiteral("A été") };
    // Without the doctype, the lists alone make it a bookmark file.
    QTest::newRow("no doctype") << QByteArray("<dl><dt><a href=\"https://x.example/\">X</a></dl>")
                                << QStringList { QStringLiteral(" | X | https://x.example/ | - |  | ") }
                                << QStringList {};
    // Encodings: declared in a META tag, or told by the byte order mark.
    const QStringList cafe { QStringLiteral("Cafés | Café crème – €2 “chaud” | https://cafe.example/ | 1300000001 | "
                                            "À déguster œuf | ") };
    // The euro sign, the curly quotes and the œ exist in windows-1252 but not in ISO-8859-1, so
    // reading the file with the wrong one of the two would show.
    QTest::newRow("windows-1252") << fixture("windows-1252.html") << cafe << QStringList { QStringLiteral("Cafés") };
    QTest::newRow("iso-8859-1") << fixture(
        "iso-8859-1.html") << QStringList { QStringLiteral(" | Café crème | https://cafe.example/ | 1300000001 |  | ") }
                                << QStringList {};
    // The cup character lies beyond U+FFFF and takes two UTF-16 units, so a reader that handled
    // units one by one could break it.
    QTest::newRow("utf-16le")
        << fixture("utf-16le.html")
        << QStringList { QStringLiteral(
               "Français | Café crème \U0001F375 日本 | https://cafe.example/ | 1300000001 |  | ") }
        << QStringList { QStringLiteral("Français") };
    // The bytes FE FF are the big-endian byte order mark. The document has no charset declaration,
    // so the mark alone tells the encoding.
    QByteArray utf16be("\xfe\xff");
    for (const QChar c :
        QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://b.example/\">Bé</A></DL>")) {
        // Writes each unit with its high byte first: "é", U+00E9, becomes 00 E9 and "<" becomes 00
        // 3C.
        utf16be += char(c.unicode() >> 8);
        utf16be += char(c.unicode() & 0xff);
    }
    QTest::newRow("utf-16be") << utf16be << QStringList { QStringLiteral(" | Bé | https://b.example/ | - |  | ") }
                              << QStringList {};
    // The mark EF BB BF comes before the doctype and must not hide it from the parser. The
    // unquoted HREF=x is read as the address "x".
    QTest::newRow("utf-8 mark") << QByteArray(
        "\xef\xbb\xbf<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=x>\xc3\xa9</A></DL>")
                                << QStringList { QStringLiteral(" | é | x | - |  | ") } << QStringList {};
    // Pocket's export: lists of links with time_added and tags, no folders.
    QTest::newRow("pocket") << fixture("pocket.html")
                            << QStringList {
                                   QStringLiteral(" | Un article sur deux lignes | https://example.com/article?utm=1&x=2 | "
                                                  "1546300800 |  | lecture,tech"),
                                   QStringLiteral(" | https://example.net/ | https://example.net/ | 1546300850 |  | "),
                                   QStringLiteral(" | Déjà lu | https://example.org/lu | 1546300900 |  | archive"),
                               }
                            << QStringList {};
    // Instapaper's CSV: quoted fields with commas, quotes and line breaks; its folders.
    QTest::newRow("instapaper") << fixture("instapaper.csv")
                                << QStringList {
                                       QStringLiteral("Unread | Titre, avec virgule | https://example.com/a | 1546300800 | "
                                                      "Une sélection\nsur deux lignes avec \"guillemets\" | "),
                                       QStringLiteral("Archive | Sans sélection | https://example.com/b | 1546300900 |  | "),
                                       QStringLiteral("Recettes | Dans un dossier | https://example.com/c | 1546301000 |  | "),
                                   }
                                << QStringList { QStringLiteral("Unread"), QStringLiteral("Archive"),
                                       QStringLiteral("Recettes") };
    // Titles and folder names written across lines read as browsers show them.
    QTest::newRow("white space in titles")
        << QByteArray("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><H3>\n  Mes\n\t dossiers </H3><DL><DT><A "
                      "HREF=\"https://y.example/\">"
                      "Relaxing Music 1 Hour\n        Nightcore \u2013 YouTube\n</A></DL></DL>")
        << QStringList { QStringLiteral(
               "Mes dossiers | Relaxing Music 1 Hour Nightcore – YouTube | https://y.example/ | - |  | ") }
        << QStringList { QStringLiteral("Mes dossiers") };
    // A file with the doctype but no links is a valid, empty result, not an unrecognised file.
    QTest::newRow("empty bookmark file") << QByteArray(
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<H1>Bookmarks</H1>\n<DL><p>\n</DL>")
                                         << QStringList {} << QStringList {};
}

// Checks isBookmarkFile first, so a row whose format is not recognised fails there and not with a
// puzzling difference between lists.
void TestBookmarkFile::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, links);
    QFETCH(QStringList, folders);
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes);
    QVERIFY(parsed.isBookmarkFile);
    QCOMPARE(describe(parsed), links);
    QCOMPARE(folderPaths(parsed), folders);
}

// Folders beyond the limit are left out of a link's path, but their lists must still be counted,
// or the closing tags would no longer match the open lists.
void TestBookmarkFile::parse_deepNestingIsCutAt32()
{
    QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><p>");
    const int depth = 40;
    // Opens F1 to F40, one inside the other. The first 32 names are kept, so the last one in the
    // path is F32, and F33 to F40 add nothing.
    for (int i = 1; i <= depth; ++i)
        bytes += "<DT><H3>F" + QByteArray::number(i) + "</H3><DL><p>";
    bytes += "<DT><A HREF=\"https://deep.example/\">Profond</A>";
    // Closes the 40 folder lists but not the outermost one, so the next link is at the top level.
    // If the lists below F32 were not tracked, the closings would not add up.
    for (int i = 0; i < depth; ++i)
        bytes += "</DL><p>";
    bytes += "<DT><A HREF=\"https://top.example/\">Haut</A></DL>";
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes);
    QCOMPARE(parsed.links.size(), 2);
    QCOMPARE(parsed.links[0].folders.size(), BookmarkFile::kMaxFolderDepth);
    QCOMPARE(parsed.links[0].folders.last(), QStringLiteral("F32"));
    QVERIFY(parsed.links[1].folders.isEmpty()); // back at the top once the lists close
    QCOMPARE(parsed.folders.size(), BookmarkFile::kMaxFolderDepth);

    // Far deeper than any file a browser writes: read without running out of stack.
    QByteArray hostile("<!DOCTYPE NETSCAPE-Bookmark-file-1>");
    // Opens 3000 lists and closes none of them. The link at the bottom must still be found, with
    // its path cut at the same limit.
    for (int i = 0; i < 3000; ++i)
        hostile += "<DL><DT><H3>x</H3>";
    hostile += "<DT><A HREF=\"https://x.example/\">x</A>";
    const BookmarkFile::Parsed deep = BookmarkFile::parse(hostile);
    QCOMPARE(deep.links.size(), 1);
    QCOMPARE(deep.links[0].folders.size(), BookmarkFile::kMaxFolderDepth);
}

void TestBookmarkFile::parse_invalidUtf8IsReplaced()
{
    // FF and FE cannot occur in UTF-8, C3 wants a continuation byte but gets 28, which is "(", and
    // ED A0 80 is an encoded surrogate. The bad bytes are placed in the address, the title and the
    // description.
    const QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://u.example/\xff\">Caf\xc3"
                           "\x28 \xed\xa0\x80 fin</A><DD>\xfe\xfe</DL>");
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes);
    QCOMPARE(parsed.links.size(), 1);
    const QString replacement(QChar::ReplacementCharacter);
    // The replacement stands directly after "Caf", and the title still ends in " fin", so one bad
    // byte does not swallow the text that follows it.
    QVERIFY2(parsed.links[0].title.startsWith(QStringLiteral("Caf") + replacement), qPrintable(parsed.links[0].title));
    QVERIFY(parsed.links[0].title.endsWith(QStringLiteral(" fin")));
    QVERIFY(parsed.links[0].href.contains(replacement));
    QVERIFY(parsed.links[0].description.contains(replacement));
    // What comes out is valid text: writing it and reading it back gives it again.
    QCOMPARE(QString::fromUtf8(parsed.links[0].title.toUtf8()), parsed.links[0].title);
}

// The seven links of the fixture are fully accounted for: three new items, two duplicates and two
// ignored links.
void TestBookmarkFile::plan_countsDuplicatesAndIgnoredLinks()
{
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(fixture("firefox.html"));
    const Timestamp now = Timestamp::fromReferenceSeconds(700'000'000.0);
    // The store has the toolbar's category already and one of the file's pages, in a category
    // its list lacks (the import adds it to the list).
    const QList<LinkItem> existing { fiche(QStringLiteral("Forge"), QStringLiteral("HTTPS://GIT.example.org:443"),
        QStringLiteral("Barre personnelle / Outils"), 1.0e9) };
    // The store is given as two separate things, its items and its list of categories, which is
    // how an item's category can be missing from the list.
    const BookmarkImport::Plan plan = BookmarkImport::plan(parsed,
        BookmarkImport::existingOf(existing, { QStringLiteral("Ailleurs"), QStringLiteral("Barre personnelle") }),
        QStringLiteral("Importés"), now);

    QStringList titles;
    for (const LinkItem &item : plan.items)
        titles.append(item.title + QStringLiteral(" @ ") + item.category);
    QCOMPARE(titles,
        (QStringList { QStringLiteral("Obtenir de l'aide @ Importés"),
            QStringLiteral("Exemple & Cie @ Barre personnelle"), QStringLiteral("Ancre @ Importés") }));
    // The fragment is kept, so "/#top" is not "/"; "Example.COM:443" is "example.com/".
    QCOMPARE(plan.duplicates, 2);
    // The schemes come out with javascript: first although the place: link stands earlier in the
    // file, so their order is not that of the links.
    QCOMPARE(plan.ignored, 2);
    QCOMPARE(plan.ignoredSchemes, (QStringList { QStringLiteral("javascript:"), QStringLiteral("place:") }));
    QCOMPARE(
        plan.newCategories, (QStringList { QStringLiteral("Barre personnelle / Outils"), QStringLiteral("Importés") }));

    const LinkItem &example = plan.items[1];
    // Addresses are brought to a common form for comparison alone; the stored path keeps its
    // capitals and its port.
    QCOMPARE(example.path, QStringLiteral("https://Example.COM:443")); // the HREF as written
    QCOMPARE(example.kind, LinkKind::url);
    QCOMPARE(example.createdAt.unixSeconds(), 1690000500.0);
    QVERIFY(example.notes);
    // The description is text: its "<fiable>" is no tag.
    QCOMPARE(htmlToEditableText(*example.notes),
        QStringLiteral("Un site d’exemple &lt;fiable>\nMots-clés : travail, lecture"));
    QCOMPARE(plan.items[0].notes, std::nullopt);
    QCOMPARE(plan.items[2].createdAt, now); // "not a date"
    QVERIFY(!plan.items[0].id.isNull());
    QVERIFY(plan.items[0].id != plan.items[1].id);
}

// A file: link becomes a file or a directory item when its target exists and stays a plain address
// otherwise, so the test needs real files and folders on disk.
void TestBookmarkFile::plan_fileLinksToExistingTargets()
{
    IsolatedHome home;
    // The space and the accents force percent-encoding in the URL, so the plan has to decode it to
    // get back to the real path.
    const QString file = home.makeFile(QStringLiteral("docs/rapport été.pdf"));
    const QString folder = QFileInfo(file).absolutePath();
    QUrl onLocalhost = QUrl::fromLocalFile(home.makeFile(QStringLiteral("ailleurs/x")));
    onLocalhost.setHost(QStringLiteral("LocalHost"));
    // The link is to point at the folder and not at the file x inside it, so the path is replaced
    // by its parent while the host set above is kept.
    const QString otherFolder = QFileInfo(onLocalhost.path()).absolutePath();
    onLocalhost.setPath(otherFolder);
    // Six anchors in all: file, folder, missing file, empty address, no address, and folder on
    // localhost. Four become items, the empty address is counted as ignored, and the anchor
    // without HREF is not counted at all.
    const QByteArray bytes = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\""
        + QUrl::fromLocalFile(file).toEncoded() + "\">R</A><DT><A HREF=\"" + QUrl::fromLocalFile(folder).toEncoded()
        + "\">D</A><DT><A HREF=\"file:///nulle/part.txt\">N</A><DT><A HREF=\"\">Vide</A><DT><A>Sans adresse</A>"
        + "<DT><A HREF=\"" + onLocalhost.toEncoded() + "\">L</A></DL>";
    const BookmarkImport::Plan plan
        = BookmarkImport::plan(BookmarkFile::parse(bytes), {}, fallbackCategory(), Timestamp::now());
    QCOMPARE(plan.items.size(), 4);
    QCOMPARE(plan.items[3].kind, LinkKind::directory); // file://localhost/… is this machine
    QCOMPARE(plan.items[3].path, otherFolder);
    QCOMPARE(plan.items[0].kind, LinkKind::file);
    QCOMPARE(plan.items[0].path, file);
    QCOMPARE(plan.items[1].kind, LinkKind::directory);
    QCOMPARE(plan.items[1].path, folder);
    QCOMPARE(plan.items[2].kind, LinkKind::url); // nothing there: kept as the address
    QCOMPARE(plan.items[2].path, QStringLiteral("file:///nulle/part.txt"));
    QCOMPARE(plan.ignored, 1); // the empty address; an <A> without HREF is no link
    QCOMPARE(plan.newCategories, QStringList { fallbackCategory() });

    // The same file again, against a store holding what it added: every link a duplicate.
    const BookmarkImport::Plan again = BookmarkImport::plan(
        BookmarkFile::parse(bytes), BookmarkImport::existingOf(plan.items, {}), fallbackCategory(), Timestamp::now());
    QCOMPARE(again.items.size(), 0);
    QCOMPARE(again.duplicates, 4);
}

// Covers plural and singular forms, digit grouping, and the parts that are left out when their
// count is zero.
void TestBookmarkFile::summaryText_data()
{
    QTest::addColumn<int>("imported");
    QTest::addColumn<int>("duplicates");
    QTest::addColumn<int>("ignored");
    QTest::addColumn<QStringList>("schemes");
    QTest::addColumn<QString>("text");
    const QString thin(QChar(0x202f)); // French groups digits with a narrow no-break space
    // The number 1204 is written as "1", a narrow no-break space, then "204". The expected text is
    // put together from pieces to keep that invisible character in sight.
    QTest::newRow("all three") << 1204 << 17 << 3
                               << QStringList { QStringLiteral("javascript:"), QStringLiteral("place:") }
                               << QStringLiteral("1") + thin
            + QStringLiteral("204 fiches importées, 17 doublons ignorés, 3 liens ignorés "
                             "(javascript:, place:)");
    QTest::newRow("singulars") << 1 << 1 << 1 << QStringList { QStringLiteral("about:") }
                               << QStringLiteral("1 fiche importée, 1 doublon ignoré, 1 lien ignoré (about:)");
    // French uses the singular for zero, hence "0 fiche importée", and the parts for duplicates
    // and ignored links vanish altogether.
    QTest::newRow("nothing") << 0 << 0 << 0 << QStringList {} << QStringLiteral("0 fiche importée");
    // Ignored links without a known scheme, such as empty addresses, are counted but give no
    // parenthesis.
    QTest::newRow("empty addresses") << 200000 << 0 << 2 << QStringList {}
                                     << QStringLiteral("200") + thin
            + QStringLiteral("000 fiches importées, 2 liens ignorés");
}

void TestBookmarkFile::summaryText()
{
    QFETCH(int, imported);
    QFETCH(int, duplicates);
    QFETCH(int, ignored);
    QFETCH(QStringList, schemes);
    QFETCH(QString, text);
    BookmarkImport::Plan plan;
    // The summary takes the number of imported items from the size of the list, so default-made
    // items are enough.
    plan.items.resize(imported);
    plan.duplicates = duplicates;
    plan.ignored = ignored;
    plan.ignoredSchemes = schemes;
    QCOMPARE(BookmarkImport::summaryText(plan), text);
}

// Writes items to a file, imports that file into an empty store and expects the same items back,
// including their kinds, categories and notes.
void TestBookmarkFile::export_roundTrip()
{
    IsolatedHome home;
    // The "#" would start a fragment if it were written unencoded, and the import would then look
    // for a file named "c".
    const QString file = home.makeFile(QStringLiteral("a b/c#d.txt"));
    const QString folder = QFileInfo(file).absolutePath();
    // The items bring in quotes in an address, "<" and "&" in texts, a note with an empty line and
    // indentation, and a date with a fraction of a second.
    const QList<LinkItem> items {
        fiche(QStringLiteral("Accueil"), QStringLiteral("https://example.com/?a=1&b=\"2\""), QStringLiteral("Travail"),
            1700000000.0, notesToHTML(QStringLiteral("Ligne 1\nLigne <2> & « 3 »\n\n  fin"))),
        fiche(QStringLiteral("Rapport <final>"), file, QStringLiteral("Travail / Documents"), 1600000000.75,
            std::nullopt, LinkKind::file),
        fiche(QStringLiteral("Dossier"), folder, QStringLiteral("Travail / Documents / Anciens"), 1500000000.0,
            std::nullopt, LinkKind::directory),
        fiche(QStringLiteral("Sans"), QStringLiteral("https://sans.example/"), fallbackCategory(), 1400000000.0),
        fiche(QStringLiteral("Hors liste"), QStringLiteral("https://hors.example/"), QStringLiteral("Perdue / Sous"),
            1300000000.0),
    };
    // "Vide" has no item and must still be exported, while "Perdue / Sous" is used by an item but
    // absent from this list.
    const QStringList categories { fallbackCategory(), QStringLiteral("Travail"), QStringLiteral("Travail / Documents"),
        QStringLiteral("Travail / Documents / Anciens"), QStringLiteral("Vide") };
    const QString path = home.root() + QStringLiteral("/signets.html");
    QVERIFY(BookmarkFile::write(path, items, categories));

    // The fallback "Ailleurs" is not used by any item, so an item that lost its folder on the way
    // would stand out by its category.
    const BookmarkImport::Plan plan
        = BookmarkImport::plan(BookmarkFile::parse(readFile(path)), {}, QStringLiteral("Ailleurs"), Timestamp::now());
    QCOMPARE(plan.items.size(), items.size());
    // Written folder by folder: matched by address.
    for (const LinkItem &in : items) {
        const auto found = std::find_if(
            plan.items.cbegin(), plan.items.cend(), [&in](const LinkItem &out) { return out.path == in.path; });
        QVERIFY2(found != plan.items.cend(), qPrintable(in.path));
        const LinkItem &out = *found;
        QCOMPARE(out.title, in.title);
        QCOMPARE(out.path, in.path);
        QCOMPARE(out.kind, in.kind);
        QCOMPARE(out.category, in.category);
        // ADD_DATE holds whole seconds: 1600000000.75 comes back as 1600000000, so both sides are
        // cut to seconds.
        QCOMPARE(qint64(out.createdAt.unixSeconds()), qint64(in.createdAt.unixSeconds())); // to the second
        QCOMPARE(out.notes ? htmlToEditableText(*out.notes) : QString(),
            in.notes ? htmlToEditableText(*in.notes) : QString());
    }
    // Both lists are sorted because the order in which the import meets the folders is not the
    // point here.
    QStringList imported = plan.newCategories;
    imported.sort();
    // The missing category brings its parent with it: the folder "Sous" has to be nested in a
    // folder "Perdue", and both come back as categories.
    QStringList expected = categories + QStringList { QStringLiteral("Perdue"), QStringLiteral("Perdue / Sous") };
    expected.sort();
    QCOMPARE(imported, expected); // "Ailleurs" not needed: every fiche had a folder
}

void TestBookmarkFile::export_escapesAndNests()
{
    // The note is text that would close the list if it were written raw, so it tests that notes
    // cannot alter the structure of the file.
    const QList<LinkItem> items { fiche(QStringLiteral("A & <b>"), QStringLiteral("https://x.example/?q=\"&<"),
        QStringLiteral("P / E"), 1.0e9, notesToHTML(QStringLiteral("</DL><DT>"))) };
    const QByteArray bytes = produced(items, { QStringLiteral("P"), QStringLiteral("P / E") });
    QVERIFY(bytes.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
    // A category "P / E" turns into a folder E inside the list of folder P, four spaces further
    // in.
    QVERIFY(bytes.contains("<DT><H3>P</H3>\n    <DL><p>\n        <DT><H3>E</H3>\n        <DL><p>\n"));
    QVERIFY(
        bytes.contains("HREF=\"https://x.example/?q=&quot;&amp;&lt;\" ADD_DATE=\"1000000000\">A &amp; &lt;b&gt;</A>"));
    QVERIFY(bytes.contains("<DD>&lt;/DL&gt;&lt;DT&gt;\n"));
    // Opening and closing lists must balance. The "</DL>" in the note is not counted because it
    // was written as "&lt;/DL&gt;".
    QCOMPARE(bytes.count("<DL>"), bytes.count("</DL>"));
}

void TestBookmarkFile::export_escapesAtEveryPlace()
{
    // Each character to escape, and one beyond ASCII, at every place of titles of several
    // lengths: the escaping reads the text several units at a time.
    const QList<std::pair<QChar, QByteArray>> specials { { u'&', "&amp;" }, { u'<', "&lt;" }, { u'>', "&gt;" },
        { u'"', "&quot;" }, { u'é', "\xc3\xa9" }, { QChar(0x263a), "\xe2\x98\xba" } };
    // Lengths 1 to 9 with each position give 45 layouts, so a special character falls at the
    // start, in the middle, at the end and in a remainder after blocks of 2, 4 or 8 units.
    for (qsizetype length = 1; length <= 9; ++length) {
        for (qsizetype at = 0; at < length; ++at) {
            for (const auto &[special, escaped] : specials) {
                QString title(length, u'a');
                title[at] = special;
                // Builds the expected bytes without using the exporter: for length 3, position 1
                // and "&", the text "aaa" becomes "a&amp;a".
                QByteArray expected = QByteArray(length, 'a');
                expected.replace(at, 1, escaped);
                const QByteArray bytes
                    = produced({ fiche(title, QStringLiteral("https://x.example/"), {}, 1.0e9) }, {});
                // The ">" before and the "</A>" after pin the whole title, so a lost or doubled
                // character at either end is noticed.
                QVERIFY2(bytes.contains(">" + expected + "</A>\n"), qPrintable(title));
            }
        }
    }
}

// An export that breaks off must leave the earlier file as it was, since a user may be overwriting
// the one good copy.
void TestBookmarkFile::export_failureLeavesTargetAlone()
{
    IsolatedHome home;
    // The target already exists with known content, which makes a partial overwrite visible.
    const QString path = home.makeFile(QStringLiteral("signets.html"), "avant");
    const SafeFile::Result result = SafeFile::write(path, [](const SafeFile::Put &put) {
        return BookmarkFile::produce({ fiche(QStringLiteral("x"), QStringLiteral("https://x/"), QString(), 1.0e9) }, {},
            [&put](QByteArrayView bytes) { return put(bytes) && false; });
    });
    QVERIFY(!result);
    QCOMPARE(readFile(path), QByteArray("avant"));
    // Hidden files are listed too, so a temporary file left beside the target would also fail the
    // test.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("signets.html") });
}

void TestBookmarkFile::parse_cancelStops()
{
    QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL>");
    // About 209,000 bytes of links, enough for the parser to report progress more than once.
    for (int i = 0; i < 5000; ++i)
        bytes += "<DT><A HREF=\"https://e.example/" + QByteArray::number(i) + "\">e</A>";
    int calls = 0;
    // The first call returns true and lets the parser go on; the second returns false. The count
    // of exactly 2 below shows that no further call comes after the refusal.
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes, [&calls](qint64 offset) {
        Q_ASSERT(offset > 0);
        return ++calls < 2;
    });
    QVERIFY(parsed.cancelled);
    QCOMPARE(calls, 2);
    // A cancelled parse hands back no links, so a caller cannot mistake half a file for a whole
    // one.
    QVERIFY(parsed.links.isEmpty());
}

void TestBookmarkFile::parse_charsetsOfQt()
{
    // Beyond the encodings read here, those Qt's converters know (through ICU where it is built in).
    QStringList checked;
    for (const char *charset : { "KOI8-R", "Shift_JIS", "ISO-8859-15" }) {
        QStringEncoder encoder(charset);
        // Which converters exist depends on how Qt was built, so an unknown charset is passed over
        // and not treated as a failure.
        if (!encoder.isValid())
            continue;
        // The texts need their charset: the euro sign is in ISO-8859-15 but not in ISO-8859-1, and
        // the Japanese and Cyrillic words cannot be written in Latin-1 at all.
        const QString text = QByteArray(charset) == "ISO-8859-15" ? QStringLiteral("Café 20 €")
            : QByteArray(charset) == "Shift_JIS"                  ? QStringLiteral("コーヒー")
                                                                  : QStringLiteral("Кофе");
        const QByteArray bytes = "<!DOCTYPE NETSCAPE-Bookmark-file-1><META HTTP-EQUIV=\"Content-Type\" "
                                 "CONTENT=\"text/html; charset="
            + QByteArray(charset) + "\"><DL><DT><A HREF=\"https://k.example/\">" + QByteArray(encoder.encode(text))
            + "</A></DL>";
        const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes);
        QCOMPARE(parsed.links.size(), 1);
        QCOMPARE(parsed.links[0].title, text);
        checked.append(QString::fromLatin1(charset));
    }
    // Skipping makes it visible in the results that nothing was compared; a plain pass would hide
    // it.
    if (checked.isEmpty())
        QSKIP("Qt has no converter beyond UTF-8, UTF-16 and Latin-1 here");
    qInfo("read: %s", qPrintable(checked.join(QStringLiteral(", "))));
}

// ADD_DATE gives no unit, so the parser has to judge by the size of the number. The first four
// rows write the same moment in four units and must agree to the second.
void TestBookmarkFile::parse_dates_data()
{
    QTest::addColumn<QByteArray>("addDate");
    QTest::addColumn<qint64>("seconds"); // -1: no date
    QTest::newRow("seconds") << QByteArray("1515515697") << qint64(1515515697);
    // 1515515697780 divided by 1000 is 1515515697.78, and the fraction is dropped, not rounded up.
    QTest::newRow("milliseconds") << QByteArray("1515515697780") << qint64(1515515697);
    QTest::newRow("microseconds (Google Bookmarks)") << QByteArray("1515515697780642") << qint64(1515515697);
    QTest::newRow("nanoseconds") << QByteArray("1515515697780642123") << qint64(1515515697);
    // The lower edge of the milliseconds: taken as seconds, 100000000000 would be more than three
    // thousand years ahead, so it is divided by 1000 to give 100000000.
    QTest::newRow("1973 in milliseconds") << QByteArray("100000000000") << qint64(100000000);
    // Zero counts as a missing date, so an item is not dated 1970 because a program wrote 0 for
    // want of a date.
    QTest::newRow("zero is no date") << QByteArray("0") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("not a number") << QByteArray("hier") << qint64(-1);
    QTest::newRow("beyond any unit") << QByteArray("9223372036854775807") << qint64(1);
}

void TestBookmarkFile::parse_dates()
{
    QFETCH(QByteArray, addDate);
    QFETCH(qint64, seconds);
    // The expectation for this row is set here: 9223372036854775807, the largest qint64, divided
    // by 1,000,000,000 gives 9223372036 whole seconds.
    if (QByteArray(QTest::currentDataTag()) == "beyond any unit")
        seconds = 9223372036; // nanoseconds of 2262
    const BookmarkFile::Parsed parsed
        = BookmarkFile::parse("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://d.example/\" ADD_DATE=\""
            + addDate + "\">D</A></DL>");
    QCOMPARE(parsed.links.size(), 1);
    // A missing date is turned into -1 to match the column; a real date cannot be mistaken for it,
    // since negative ones are refused.
    QCOMPARE(parsed.links[0].addDate.value_or(-1), seconds);
    // The fiche keeps the file's date; a missing one is the import's.
    const Timestamp now = Timestamp::fromReferenceSeconds(700'000'000.0);
    const BookmarkImport::Plan plan = BookmarkImport::plan(parsed, {}, fallbackCategory(), now);
    QCOMPARE(plan.items.size(), 1);
    if (seconds < 0)
        QCOMPARE(plan.items[0].createdAt, now);
    else
        QCOMPARE(qint64(plan.items[0].createdAt.unixSeconds()), seconds);
}

// A scheme must be recognised after the tabs, line breaks and control characters have been taken
// out, otherwise "java&Tab;script:" would pass as an address without a known scheme.
void TestBookmarkFile::plan_skipsWhatCannotOpen()
{
    // Schemes hidden by tabs, line breaks or controls, as browsers read them; browser pages;
    // Shaarli's notes, relative to its own page.
    const QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL>"
                           "<DT><A HREF=\"java&Tab;script:alert(1)\">a</A>"
                           "<DT><A HREF=\"&#1;javascript:alert(2)\">b</A>"
                           "<DT><A HREF=\" &#x0D;jav&#10;ascript&NewLine;:alert(3) \">c</A>"
                           "<DT><A HREF=\"d\tata:text/html,x\">d</A>"
                           "<DT><A HREF=\"chrome://settings/\">e</A>"
                           "<DT><A HREF=\"about:config\">f</A>"
                           "<DT><A HREF=\"?Z-mb0g\">Note Shaarli</A>"
                           "<DT><A HREF=\"/shaarli/?a1b2\">Autre note</A>"
                           "<DT><A HREF=\"&#1;https://ex&Tab;ample.org/a&#10;b \">Page</A>"
                           "<DT><A HREF=\"//cdn.example/x\">Sans schéma</A></DL>");
    const BookmarkImport::Plan plan
        = BookmarkImport::plan(BookmarkFile::parse(bytes), {}, fallbackCategory(), Timestamp::now());
    QStringList paths;
    for (const LinkItem &item : plan.items)
        paths.append(item.path);
    QCOMPARE(paths, (QStringList { QStringLiteral("https://example.org/ab"), QStringLiteral("//cdn.example/x") }));
    // Three javascript:, one data:, one chrome:, one about: and two relative addresses make eight.
    // The summary names each kind once.
    QCOMPARE(plan.ignored, 8);
    QCOMPARE(BookmarkImport::summaryText(plan),
        QStringLiteral(
            "2 fiches importées, 8 liens ignorés (javascript:, data:, about:, chrome:, adresses relatives)"));
}

// The first column is the description with its character references, the second the text a reader
// should see; tags spelled out with references are text and not markup.
void TestBookmarkFile::plan_descriptionsAreText_data()
{
    QTest::addColumn<QByteArray>("dd"); // as the file writes it
    QTest::addColumn<QString>("text"); // what it says
    QTest::newRow("php") << QByteArray("&lt;?php phpinfo(); ?&gt;") << QStringLiteral("<?php phpinfo(); ?>");
    QTest::newRow("br") << QByteArray("La balise &lt;br&gt; coupe la ligne")
                        << QStringLiteral("La balise <br> coupe la ligne");
    QTest::newRow("pinboard quote") << QByteArray("&lt;blockquote&gt;Une citation&lt;/blockquote&gt;")
                                    << QStringLiteral("<blockquote>Une citation</blockquote>");
    QTest::newRow("script") << QByteArray("&lt;script&gt;alert(1)&lt;/script&gt;")
                            << QStringLiteral("<script>alert(1)</script>");
    // References are decoded exactly once: "&amp;amp;" becomes "&amp;" and not "&", and "&amp;lt;"
    // becomes "&lt;" and not "<".
    QTest::newRow("references") << QByteArray("Tom &amp; Jerry &amp;amp; &amp;lt;b&amp;gt; &lt;!-- x --&gt; 3 &lt; 4")
                                << QStringLiteral("Tom & Jerry &amp; &lt;b&gt; <!-- x --> 3 < 4");
}

// Follows a description through import, stored notes, export and a second parse. It must stay the
// same text throughout.
void TestBookmarkFile::plan_descriptionsAreText()
{
    QFETCH(QByteArray, dd);
    QFETCH(QString, text);
    const BookmarkImport::Plan plan = BookmarkImport::plan(
        BookmarkFile::parse(
            "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://n.example/\">N</A><DD>" + dd + "\n</DL>"),
        {}, fallbackCategory(), Timestamp::now());
    QCOMPARE(plan.items.size(), 1);
    QVERIFY(plan.items[0].notes);
    const QString &notes = *plan.items[0].notes;
    // Nothing in the stored notes is markup but their fixed frame.
    QVERIFY(notes.startsWith(storedNotesPrefix()) && notes.endsWith(storedNotesSuffix()));
    // Takes off the fixed prefix and suffix so that the check below sees just the part that came
    // from the file.
    const QString body
        = notes.mid(storedNotesPrefix().size(), notes.size() - storedNotesPrefix().size() - storedNotesSuffix().size());
    // A "<" followed by a letter, "/", "!" or "?" could open a tag. Once stray signs are escaped,
    // none may be left in the body.
    QVERIFY2(!escapeStrayLessThan(body).contains(QRegularExpression(QStringLiteral("<[a-zA-Z/!?]"))), qPrintable(body));
    QCOMPARE(BookmarkFile::descriptionOf(notes), text);
    // The export writes the description as the file did, and it reads back the same.
    const QByteArray exported = produced(plan.items, {});
    // The "&" is replaced first; done last, it would hit the "&" of the new "&lt;" and turn it
    // into "&amp;lt;".
    QVERIFY2(exported.contains("<DD>"
                 + BookmarkFile::descriptionOf(notes)
                       .toUtf8()
                       .replace('&', "&amp;")
                       .replace('<', "&lt;")
                       .replace('>', "&gt;")
                 + '\n'),
        exported.constData());
    const BookmarkFile::Parsed again = BookmarkFile::parse(exported);
    QCOMPARE(again.links.size(), 1);
    QCOMPARE(again.links[0].description, text);
}

// The export applies the same cleaning as the import, because the store may hold addresses that
// were taken in unchecked.
void TestBookmarkFile::export_leavesOutHiddenSchemes()
{
    // Fiches an earlier import took in with their scheme hidden.
    const QList<LinkItem> items {
        fiche(QStringLiteral("a"), QStringLiteral("java\tscript:alert(1)"), QString(), 1.0e9),
        fiche(QStringLiteral("b"), QStringLiteral("\x01javascript:alert(2)"), QString(), 1.0e9),
        fiche(QStringLiteral("c"), QStringLiteral("jav\nascript:alert(3)"), QString(), 1.0e9),
        fiche(QStringLiteral("d"), QStringLiteral("\x1f https://ex\tample.org/ "), QString(), 1.0e9),
    };
    QByteArray bytes;
    // Starts at -1, a value no count can have, so the check below also proves that produce filled
    // it in.
    qsizetype written = -1;
    QVERIFY(BookmarkFile::produce(
        items, {},
        [&bytes](QByteArrayView piece) {
            bytes.append(piece);
            return true;
        },
        &written));
    // Three of the four items are left out and the count covers just what was written, so a caller
    // can tell the user the true number.
    QCOMPARE(written, 1);
    // Looking for "script" alone, in lower case, catches the three addresses even if a tab, a line
    // break or a control character still sat inside or before the scheme.
    QVERIFY(!bytes.toLower().contains("script"));
    // The fourth address is kept and written without its control character, tab and outer spaces.
    QVERIFY2(bytes.contains("HREF=\"https://example.org/\""), bytes.constData());
}

VORN_GUILESS_TEST_MAIN(TestBookmarkFile)
#include "tst_BookmarkFile.moc"
