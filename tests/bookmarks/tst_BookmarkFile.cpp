#include "TestSupport.h"
#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"
#include "records/NotesConversion.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace TestSupport;

namespace
{

QByteArray fixture(const char *name)
{
    return readFile(QStringLiteral(VORN_TEST_DATA_DIR "/bookmarks/") + QString::fromLatin1(name));
}

// One line per link: folders / title | href | date | description | tags.
QStringList describe(const BookmarkFile::Parsed &parsed)
{
    QStringList lines;
    for (const BookmarkFile::Link &link : parsed.links)
        lines.append(QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
                         .arg(link.folders.join(QLatin1Char('>')), link.title, link.href,
                             link.addDate ? QString::number(*link.addDate) : QStringLiteral("-"), link.description,
                             link.tags.join(QLatin1Char(','))));
    return lines;
}

QStringList folderPaths(const BookmarkFile::Parsed &parsed)
{
    QStringList paths;
    for (const QStringList &folders : parsed.folders)
        paths.append(folders.join(QLatin1Char('>')));
    return paths;
}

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
    void export_failureLeavesTargetAlone();
    void parse_cancelStops();
};

void TestBookmarkFile::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("folders");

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
    QTest::newRow("empty bookmark file") << QByteArray(
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<H1>Bookmarks</H1>\n<DL><p>\n</DL>")
                                         << QStringList {} << QStringList {};
}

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

void TestBookmarkFile::parse_deepNestingIsCutAt32()
{
    QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><p>");
    const int depth = 40;
    for (int i = 1; i <= depth; ++i)
        bytes += "<DT><H3>F" + QByteArray::number(i) + "</H3><DL><p>";
    bytes += "<DT><A HREF=\"https://deep.example/\">Profond</A>";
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
    for (int i = 0; i < 3000; ++i)
        hostile += "<DL><DT><H3>x</H3>";
    hostile += "<DT><A HREF=\"https://x.example/\">x</A>";
    const BookmarkFile::Parsed deep = BookmarkFile::parse(hostile);
    QCOMPARE(deep.links.size(), 1);
    QCOMPARE(deep.links[0].folders.size(), BookmarkFile::kMaxFolderDepth);
}

void TestBookmarkFile::parse_invalidUtf8IsReplaced()
{
    const QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://u.example/\xff\">Caf\xc3"
                           "\x28 \xed\xa0\x80 fin</A><DD>\xfe\xfe</DL>");
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes);
    QCOMPARE(parsed.links.size(), 1);
    const QString replacement(QChar::ReplacementCharacter);
    QVERIFY2(parsed.links[0].title.startsWith(QStringLiteral("Caf") + replacement), qPrintable(parsed.links[0].title));
    QVERIFY(parsed.links[0].title.endsWith(QStringLiteral(" fin")));
    QVERIFY(parsed.links[0].href.contains(replacement));
    QVERIFY(parsed.links[0].description.contains(replacement));
    // What comes out is valid text: writing it and reading it back gives it again.
    QCOMPARE(QString::fromUtf8(parsed.links[0].title.toUtf8()), parsed.links[0].title);
}

void TestBookmarkFile::plan_countsDuplicatesAndIgnoredLinks()
{
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(fixture("firefox.html"));
    const Timestamp now = Timestamp::fromReferenceSeconds(700'000'000.0);
    // The store has the toolbar's category already and one of the file's pages, in a category
    // its list lacks (the import adds it to the list).
    const QList<LinkItem> existing { fiche(QStringLiteral("Forge"), QStringLiteral("HTTPS://GIT.example.org:443"),
        QStringLiteral("Barre personnelle / Outils"), 1.0e9) };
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
    QCOMPARE(plan.ignored, 2);
    QCOMPARE(plan.ignoredSchemes, (QStringList { QStringLiteral("javascript:"), QStringLiteral("place:") }));
    QCOMPARE(
        plan.newCategories, (QStringList { QStringLiteral("Barre personnelle / Outils"), QStringLiteral("Importés") }));

    const LinkItem &example = plan.items[1];
    QCOMPARE(example.path, QStringLiteral("https://Example.COM:443")); // the HREF as written
    QCOMPARE(example.kind, LinkKind::url);
    QCOMPARE(example.createdAt.unixSeconds(), 1690000500.0);
    QVERIFY(example.notes);
    QCOMPARE(
        htmlToEditableText(*example.notes), QStringLiteral("Un site d’exemple <fiable>\nMots-clés : travail, lecture"));
    QCOMPARE(plan.items[0].notes, std::nullopt);
    QCOMPARE(plan.items[2].createdAt, now); // "not a date"
    QVERIFY(!plan.items[0].id.isNull());
    QVERIFY(plan.items[0].id != plan.items[1].id);
}

void TestBookmarkFile::plan_fileLinksToExistingTargets()
{
    IsolatedHome home;
    const QString file = home.makeFile(QStringLiteral("docs/rapport été.pdf"));
    const QString folder = QFileInfo(file).absolutePath();
    const QByteArray bytes = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\""
        + QUrl::fromLocalFile(file).toEncoded() + "\">R</A><DT><A HREF=\"" + QUrl::fromLocalFile(folder).toEncoded()
        + "\">D</A><DT><A HREF=\"file:///nulle/part.txt\">N</A><DT><A HREF=\"\">Vide</A><DT><A>Sans adresse</A></DL>";
    const BookmarkImport::Plan plan
        = BookmarkImport::plan(BookmarkFile::parse(bytes), {}, fallbackCategory(), Timestamp::now());
    QCOMPARE(plan.items.size(), 3);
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
    QCOMPARE(again.duplicates, 3);
}

void TestBookmarkFile::summaryText_data()
{
    QTest::addColumn<int>("imported");
    QTest::addColumn<int>("duplicates");
    QTest::addColumn<int>("ignored");
    QTest::addColumn<QStringList>("schemes");
    QTest::addColumn<QString>("text");
    const QString thin(QChar(0x202f)); // French groups digits with a narrow no-break space
    QTest::newRow("all three") << 1204 << 17 << 3
                               << QStringList { QStringLiteral("javascript:"), QStringLiteral("place:") }
                               << QStringLiteral("1") + thin
            + QStringLiteral("204 fiches importées, 17 doublons ignorés, 3 liens ignorés "
                             "(javascript:, place:)");
    QTest::newRow("singulars") << 1 << 1 << 1 << QStringList { QStringLiteral("about:") }
                               << QStringLiteral("1 fiche importée, 1 doublon ignoré, 1 lien ignoré (about:)");
    QTest::newRow("nothing") << 0 << 0 << 0 << QStringList {} << QStringLiteral("0 fiche importée");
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
    plan.items.resize(imported);
    plan.duplicates = duplicates;
    plan.ignored = ignored;
    plan.ignoredSchemes = schemes;
    QCOMPARE(BookmarkImport::summaryText(plan), text);
}

void TestBookmarkFile::export_roundTrip()
{
    IsolatedHome home;
    const QString file = home.makeFile(QStringLiteral("a b/c#d.txt"));
    const QString folder = QFileInfo(file).absolutePath();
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
    const QStringList categories { fallbackCategory(), QStringLiteral("Travail"), QStringLiteral("Travail / Documents"),
        QStringLiteral("Travail / Documents / Anciens"), QStringLiteral("Vide") };
    const QString path = home.root() + QStringLiteral("/signets.html");
    QVERIFY(BookmarkFile::write(path, items, categories));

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
        QCOMPARE(qint64(out.createdAt.unixSeconds()), qint64(in.createdAt.unixSeconds())); // to the second
        QCOMPARE(out.notes ? htmlToEditableText(*out.notes) : QString(),
            in.notes ? htmlToEditableText(*in.notes) : QString());
    }
    QStringList imported = plan.newCategories;
    imported.sort();
    QStringList expected = categories + QStringList { QStringLiteral("Perdue"), QStringLiteral("Perdue / Sous") };
    expected.sort();
    QCOMPARE(imported, expected); // "Ailleurs" not needed: every fiche had a folder
}

void TestBookmarkFile::export_escapesAndNests()
{
    const QList<LinkItem> items { fiche(QStringLiteral("A & <b>"), QStringLiteral("https://x.example/?q=\"&<"),
        QStringLiteral("P / E"), 1.0e9, notesToHTML(QStringLiteral("</DL><DT>"))) };
    const QByteArray bytes = produced(items, { QStringLiteral("P"), QStringLiteral("P / E") });
    QVERIFY(bytes.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
    QVERIFY(bytes.contains("<DT><H3>P</H3>\n    <DL><p>\n        <DT><H3>E</H3>\n        <DL><p>\n"));
    QVERIFY(
        bytes.contains("HREF=\"https://x.example/?q=&quot;&amp;&lt;\" ADD_DATE=\"1000000000\">A &amp; &lt;b&gt;</A>"));
    QVERIFY(bytes.contains("<DD>&lt;/DL&gt;&lt;DT&gt;\n"));
    QCOMPARE(bytes.count("<DL>"), bytes.count("</DL>"));
}

void TestBookmarkFile::export_failureLeavesTargetAlone()
{
    IsolatedHome home;
    const QString path = home.makeFile(QStringLiteral("signets.html"), "avant");
    const SafeFile::Result result = SafeFile::write(path, [](const SafeFile::Put &put) {
        return BookmarkFile::produce({ fiche(QStringLiteral("x"), QStringLiteral("https://x/"), QString(), 1.0e9) }, {},
            [&put](QByteArrayView bytes) { return put(bytes) && false; });
    });
    QVERIFY(!result);
    QCOMPARE(readFile(path), QByteArray("avant"));
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("signets.html") });
}

void TestBookmarkFile::parse_cancelStops()
{
    QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL>");
    for (int i = 0; i < 5000; ++i)
        bytes += "<DT><A HREF=\"https://e.example/" + QByteArray::number(i) + "\">e</A>";
    int calls = 0;
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes, [&calls](qint64 offset) {
        Q_ASSERT(offset > 0);
        return ++calls < 2;
    });
    QVERIFY(parsed.cancelled);
    QCOMPARE(calls, 2);
    QVERIFY(parsed.links.isEmpty());
}

VORN_GUILESS_TEST_MAIN(TestBookmarkFile)
#include "tst_BookmarkFile.moc"
