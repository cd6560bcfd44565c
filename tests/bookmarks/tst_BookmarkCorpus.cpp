/*
 * Checks the bookmark parser and the import against files written by other programs. One test
 * turns both the parser's links and the stored independent reading into plain text lines and
 * compares them in file order. The other runs chosen files through the import and checks the
 * summary sentence and the date of the first item. The table of the first test is built from the
 * expectation files found on disk, so adding a pair of files adds a row.
 */
#include "TestSupport.h"
#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TestSupport;

// Bookmark files other programs wrote, taken from public test suites (see
// tests/data/bookmarks/real/SOURCES.md), read as an independent reader reads them: each file's
// <name>.expected.json is what read_bookmarks.py, written with Python's html.parser alone,
// finds in it.
class TestBookmarkCorpus : public QObject
{
    Q_OBJECT

private slots:
    // A new home for each row, so nothing that one import might leave behind can reach the next.
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void agreesWithIndependentReading_data();
    void agreesWithIndependentReading();
    void import_data();
    void import();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

namespace
{

const QString kCorpus = QStringLiteral(VORN_TEST_DATA_DIR "/bookmarks/real");

// One line per link, in file order: folders | title | address | date | description.
QString line(const QStringList &folders, const QString &title, const QString &href, const QString &date,
    const QString &description)
{
    // Joins the folder names with ">" and the fields with " | ", so that a mismatch shows up as
    // one readable line holding the whole link.
    return QStringList { folders.join(QLatin1Char('>')), title, href, date, description }.join(QStringLiteral(" | "));
}

} // namespace

void TestBookmarkCorpus::agreesWithIndependentReading_data()
{
    QTest::addColumn<QString>("file");
    const QStringList expected = QDir(kCorpus).entryList({ QStringLiteral("*.expected.json") }, QDir::Files);
    for (const QString &name : expected) {
        // Cuts the suffix to get the bookmark file's own name: "a.html.expected.json" becomes
        // "a.html", and that is the file the test then parses.
        const QString file = name.chopped(QStringLiteral(".expected.json").size());
        QTest::newRow(qPrintable(file)) << file;
    }
    // Without this lower bound, a wrong or emptied data directory would give an almost empty
    // table, and the test would pass having compared next to nothing.
    QVERIFY(expected.size() >= 20);
}

void TestBookmarkCorpus::agreesWithIndependentReading()
{
    QFETCH(QString, file);
    const QJsonArray links
        = QJsonDocument::fromJson(readFile(kCorpus + QLatin1Char('/') + file + QStringLiteral(".expected.json")))
              .array();
    QStringList independent;
    for (const QJsonValue &value : links) {
        const QJsonObject link = value.toObject();
        QStringList folders;
        for (const QJsonValue &folder : link.value(QStringLiteral("folders")).toArray())
            folders.append(folder.toString());
        // A null date means that the link has none and is written as "-", as for the parser's
        // links below. JSON numbers are doubles, which hold whole Unix seconds exactly, so the
        // cast loses nothing.
        const QJsonValue date = link.value(QStringLiteral("date"));
        independent.append(
            line(folders, link.value(QStringLiteral("title")).toString(), link.value(QStringLiteral("href")).toString(),
                date.isNull() ? QStringLiteral("-") : QString::number(qint64(date.toDouble())),
                link.value(QStringLiteral("description")).toString()));
    }
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(readFile(kCorpus + QLatin1Char('/') + file));
    QVERIFY(parsed.isBookmarkFile);
    QStringList ours;
    for (const BookmarkFile::Link &link : parsed.links)
        ours.append(line(link.folders, link.title, link.href,
            link.addDate ? QString::number(*link.addDate) : QStringLiteral("-"), link.description));
    // The sizes are compared first because the loop indexes both lists by the length of ours; a
    // shorter independent list would otherwise be read past its end.
    QCOMPARE(ours.size(), independent.size());
    for (qsizetype i = 0; i < ours.size(); ++i)
        QCOMPARE(ours[i], independent[i]);
}

// A firstDate of -1 marks a file from which nothing is imported, so there is no first item whose
// date could be checked.
void TestBookmarkCorpus::import_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<qint64>("firstDate"); // of the first fiche, Unix seconds
    // Google Bookmarks writes microseconds.
    QTest::newRow("google bookmarks") << QStringLiteral("shaarli-parser_google_bookmarks_nested.htm")
                                      << QStringLiteral("6 fiches importées") << qint64(1515515697);
    // linkding's own test of seconds, milliseconds and microseconds.
    QTest::newRow("linkding") << QStringLiteral("linkding_simple_valid_import_file.html")
                              << QStringLiteral("3 fiches importées") << qint64(1616337559);
    // Shaarli's notes are links relative to its own page.
    QTest::newRow("shaarli notes") << QStringLiteral("shaarli-parser_shaarli_markdown.htm")
                                   << QStringLiteral("0 fiche importée, 3 liens ignorés (adresses relatives)")
                                   << qint64(-1);
    QTest::newRow("shaarli") << QStringLiteral("shaarli-parser_shaarli.htm")
                             << QStringLiteral("5 fiches importées, 1 lien ignoré (adresses relatives)")
                             << qint64(1459371358);
}

void TestBookmarkCorpus::import()
{
    QFETCH(QString, file);
    QFETCH(QString, summary);
    QFETCH(qint64, firstDate);
    // Passing the time in, rather than letting the import read the clock, lets the loop below
    // recognise items that fell back to the import's own date.
    const Timestamp now = Timestamp::now();
    const BookmarkImport::FileResult result
        = BookmarkImport::readFile(kCorpus + QLatin1Char('/') + file, {}, fallbackCategory(), now);
    QCOMPARE(result.outcome, BookmarkImport::FileResult::Outcome::planned);
    // The empty list of existing items means that nothing can be a duplicate of the store, so the
    // counts in the summary depend on the file alone.
    QCOMPARE(BookmarkImport::summaryText(result.plan), summary);
    if (firstDate < 0)
        return;
    for (const LinkItem &item : result.plan.items)
        QVERIFY2(item.createdAt != now, qPrintable(item.path)); // every fiche keeps the file's date
    // The cast drops fractions of a second, since files dated in milliseconds or microseconds may
    // carry one while the table holds whole seconds.
    QCOMPARE(qint64(result.plan.items.first().createdAt.unixSeconds()), firstDate);
}

VORN_GUILESS_TEST_MAIN(TestBookmarkCorpus)
#include "tst_BookmarkCorpus.moc"
