/*
 * Checks which fiches a filter state shows and in what order, along with sort order raw values,
 * category choices and the identity of an editing context. Lists of fiches are built in memory and
 * go either through filteredItems, which starts afresh on each call, or through a FilterCache kept
 * across calls and edits, which answers with positions in the list. Cache results are held against
 * a fresh computation, a plain definition written out in the test, or known counts, so that reuse
 * of earlier work must not change a result. Expected lists state order as well as content, which
 * is why many inputs combine increasing dates with the oldest-first sort.
 */
#include "TestSupport.h"

#include "mainwindow/EditingContext.h"
#include "mainwindow/FilteredItems.h"
#include "records/NotesConversion.h"
#include "records/NotesText.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

namespace
{

// Builds a fiche with a new random id, so two calls with equal arguments still give distinct
// fiches. The default path contains letters such as e, p and r and is itself searched; a test
// whose query could hit it must pass its own path.
LinkItem fiche(const QString &title, double created = 0, const QString &category = QStringLiteral("Divers"),
    const QString &path = QStringLiteral("https://exemple.fr"), std::optional<QString> notes = {},
    bool favourite = false)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = path;
    item.category = category;
    item.notes = std::move(notes);
    item.createdAt = Timestamp::fromReferenceSeconds(created);
    item.isFavorite = favourite;
    return item;
}

// Keeps the order of the list, so comparing the result checks sorting and selection at once.
QStringList titles(const QList<LinkItem> &items)
{
    QStringList out;
    for (const LinkItem &i : items)
        out.append(i.title);
    return out;
}

// Store order kept: the oldest-first sort over increasing dates is the store's order.
FilterState storeOrder()
{
    FilterState s;
    // The state holds the order as its raw string. An unrecognised string sorts newest first, as
    // sorting_data shows, and would turn the expected lists round.
    s.sortOrderRawValue = rawValue(SortOrder::oldFirst);
    return s;
}

// Dates rise from 1 to 7, so matches come out in the order written here. The entries differ in
// where a query can hit: title, path or notes, with é in composed and decomposed form. A new entry
// joins the "empty keeps all" row by itself but may also match other rows of search_data.
QList<LinkItem> searchFixture()
{
    return {
        fiche(QStringLiteral("Rapport annuel"), 1),
        fiche(QStringLiteral("Café"), 2),
        fiche(QStringLiteral("Cafe\u0301 décomposé"), 3),
        fiche(QStringLiteral("Plan"), 4, QStringLiteral("Divers"), QStringLiteral("/home/moi/mot clé.txt")),
        fiche(QStringLiteral("Sans espace"), 5, QStringLiteral("e"), QStringLiteral("x")),
        fiche(QStringLiteral("Notes"), 6, QStringLiteral("Divers"), QStringLiteral("y"),
            QStringLiteral("<html><body>mémo   trois</body></html>")),
        fiche(QStringLiteral("ÉTÉ"), 7, QStringLiteral("Divers"), QStringLiteral("z")),
    };
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the slot
// of the same name, so the two names must stay in step. A new test has to be declared here to be
// run.
class TestFilteredItems : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and again for each data row. Collation depends
    // on the locale, and orders_followChangesLikeAFreshSort hands the default QLocale to
    // FilterCache::prepared, so it is fixed here rather than taken from the machine.
    void init() { QLocale::setDefault(QLocale(QLocale::French, QLocale::France)); }

    void sortOrder_rawValues();
    void sortOrder_fromRawValue_data();
    void sortOrder_fromRawValue();
    void search_data();
    void search();
    void search_loneSurrogates_data();
    void search_loneSurrogates();
    void search_readsNotesAsText_data();
    void search_readsNotesAsText();
    void category_data();
    void category();
    void favouritesAndDateRange_data();
    void favouritesAndDateRange();
    void dateRange_wholeLocalDays_data();
    void dateRange_wholeLocalDays();
    void sorting_data();
    void sorting();
    void emptyStore_givesEmptyList();
    void initialState_lastCalendarMonth();
    void categoryChoices_allThenStoreOrder();
    void cache_followsChangedItems();
    void cache_narrowingAndWideningSearch();
    void search_matchesPlainDefinitionOnAwkwardText_data();
    void search_matchesPlainDefinitionOnAwkwardText();
    void orders_followChangesLikeAFreshSort();
    void editingContext_identity();
};

void TestFilteredItems::sortOrder_rawValues()
{
    // The escapes pin the composed é and the arrow whatever form an editor gives the source text.
    // These strings are what a FilterState carries, so changing one makes states holding the old
    // text fall back to newest first.
    QCOMPARE(rawValue(SortOrder::recentFirst), QStringLiteral("Plus r\u00e9cent d'abord"));
    QCOMPARE(rawValue(SortOrder::oldFirst), QStringLiteral("Plus ancien d'abord"));
    QCOMPARE(rawValue(SortOrder::alphabetical), QStringLiteral("Ordre alphab\u00e9tique (A \u2192 Z)"));
    QCOMPARE(kAllSortOrders.size(), size_t(3));
    // The position in this list matters too: orders_followChangesLikeAFreshSort builds one state
    // per entry and picks among them with round % 3, which relies on there being three.
    QCOMPARE(kAllSortOrders[0], SortOrder::recentFirst);
    QCOMPARE(kAllSortOrders[2], SortOrder::alphabetical);
}

void TestFilteredItems::sortOrder_fromRawValue_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("expected"); // -1: no value
    // The order travels as an int so that -1 can stand for an empty optional; the enumerators must
    // therefore convert to zero or more.
    QTest::newRow("recent") << QStringLiteral("Plus récent d'abord") << int(SortOrder::recentFirst);
    QTest::newRow("old") << QStringLiteral("Plus ancien d'abord") << int(SortOrder::oldFirst);
    QTest::newRow("alpha") << QStringLiteral("Ordre alphabétique (A → Z)") << int(SortOrder::alphabetical);
    QTest::newRow("empty") << QString() << -1;
    // The match is on the exact string: a trailing space, U+2019 in place of the plain apostrophe,
    // another case, or the enumerator's own name all give no value.
    QTest::newRow("trailing space") << QStringLiteral("Plus ancien d'abord ") << -1;
    QTest::newRow("typographic apostrophe") << QStringLiteral("Plus ancien d\u2019abord") << -1;
    QTest::newRow("other case") << QStringLiteral("plus ancien d'abord") << -1;
    QTest::newRow("case name") << QStringLiteral("oldFirst") << -1;
}

void TestFilteredItems::sortOrder_fromRawValue()
{
    QFETCH(QString, raw);
    QFETCH(int, expected);
    const auto order = sortOrderFromRawValue(raw);
    // Presence is checked first, and the value is read only when there is one, since dereferencing
    // an empty optional is undefined.
    QCOMPARE(order.has_value(), expected >= 0);
    if (order)
        QCOMPARE(int(*order), expected);
}

void TestFilteredItems::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Taken from the fixture itself, so this row follows any entry added there.
    const QStringList all = titles(searchFixture());
    QTest::newRow("empty keeps all") << QString() << all;
    QTest::newRow("upper case finds title")
        << QStringLiteral("RAPPORT") << QStringList { QStringLiteral("Rapport annuel") };
    // Case is ignored but accents are not: é is not found by a plain e. The trailing space matters
    // as well, since the decomposed title has a space right after its accented letter and must
    // still not match.
    QTest::newRow("e does not find é") << QStringLiteral("caf") + QStringLiteral("e ") << QStringList {};
    // Query and fields are compared in one canonical form, so U+00E9 and e followed by U+0301 are
    // the same letter. This row and the next type the same word in the two forms and expect the
    // same two titles.
    QTest::newRow("composed é finds both forms") << QStringLiteral(
        "caf\u00e9") << QStringList { QStringLiteral("Café"), QStringLiteral("Cafe\u0301 décomposé") };
    QTest::newRow("decomposed é finds both forms") << QStringLiteral(
        "cafe\u0301") << QStringList { QStringLiteral("Café"), QStringLiteral("Cafe\u0301 décomposé") };
    QTest::newRow("upper accented") << QStringLiteral("été") << QStringList { QStringLiteral("ÉTÉ") };
    // A space is an ordinary character to look for. Plan qualifies through its path and Notes
    // through its notes; Café and ÉTÉ have no space in any searched field and drop out.
    QTest::newRow("one space") << QStringLiteral(" ")
                               << QStringList { QStringLiteral("Rapport annuel"),
                                      QStringLiteral("Cafe\u0301 décomposé"), QStringLiteral("Plan"),
                                      QStringLiteral("Sans espace"), QStringLiteral("Notes") };
    // The query is not trimmed, or three spaces would become an empty search and show all seven
    // fiches. The run of spaces inside the notes is not collapsed either, which is why Notes alone
    // matches.
    QTest::newRow("only spaces is not empty") << QStringLiteral("   ") << QStringList { QStringLiteral("Notes") };
    QTest::newRow("path searched, space kept") << QStringLiteral("mot clé") << QStringList { QStringLiteral("Plan") };
    QTest::newRow("words not split") << QStringLiteral("clé mot") << QStringList {};
    QTest::newRow("notes searched as text") << QStringLiteral("MÉMO") << QStringList { QStringLiteral("Notes") };
    QTest::newRow("notes markup not searched") << QStringLiteral("BODY") << QStringList {};
    // Divers is the category of most fixture fiches and occurs in none of their titles, paths or
    // notes, so a search that looked at the category would return a long list here.
    QTest::newRow("category not searched") << QStringLiteral("divers") << QStringList {};
}

void TestFilteredItems::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    FilterState state = storeOrder();
    state.searchText = text;
    QCOMPARE(titles(filteredItems(searchFixture(), state)), expected);
}

// A lone surrogate has no UTF-8 form: it is searched as '?' in the fiches and in the query
// alike, as the data file writes it, and never as part of a valid pair.
namespace
{

const QString kHigh(QChar(0xd800));
const QString kLow(QChar(0xdc00));
// U+1F600 is stored in UTF-16 as 0xD83D followed by 0xDE00, so this is the first half of the pair
// used in the titles below.
const QString kPairFirstHalf(QChar(0xd83d));

} // namespace

void TestFilteredItems::search_loneSurrogates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // The titles holding a '?' once lone surrogates are read that way, in the order of their
    // dates. The first becomes "a?b" and the second "c?", while the third has a real question
    // mark.
    const QStringList questionMarks { QStringLiteral("a") + kHigh + QStringLiteral("b"), QStringLiteral("c") + kLow,
        QStringLiteral("quoi ?") };
    QTest::newRow("the same text with its lone high surrogate")
        << QStringLiteral("a") + kHigh + QStringLiteral("b") << QStringList { questionMarks[0] };
    QTest::newRow("the same text with its lone low surrogate")
        << QStringLiteral("c") + kLow << QStringList { questionMarks[1] };
    QTest::newRow("a lone surrogate finds every '?'") << kHigh << questionMarks;
    QTest::newRow("'?' finds every lone surrogate") << QStringLiteral("?") << questionMarks;
    // A plain comparison of UTF-16 units would find z and 0xD83D at the start of the title ending
    // in the emoji. The query is searched as "z?" instead, which that title does not contain.
    QTest::newRow("the first half of a pair finds no pair") << QStringLiteral("z") + kPairFirstHalf << QStringList {};
    QTest::newRow("a whole pair finds its pair")
        << QStringLiteral("z\U0001F600") << QStringList { QStringLiteral("z\U0001F600") };
}

void TestFilteredItems::search_loneSurrogates()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // Both emoji titles hold valid pairs, so neither may turn up when '?' or a lone surrogate is
    // searched.
    const QList<LinkItem> items { fiche(QStringLiteral("a") + kHigh + QStringLiteral("b"), 1),
        fiche(QStringLiteral("c") + kLow, 2), fiche(QStringLiteral("x\U0001F600"), 3),
        fiche(QStringLiteral("z\U0001F600"), 4), fiche(QStringLiteral("quoi ?"), 5) };
    FilterState state = storeOrder();
    state.searchText = text;
    QCOMPARE(titles(filteredItems(items, state)), expected);
}

void TestFilteredItems::search_readsNotesAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Pieces of the saved notes' markup that must not be found. Short ones such as p and br work
    // as queries only because the titles, the paths and the readable notes in this test avoid
    // those letters.
    for (const char *markup : { "html", "head", "meta", "charset", "utf-8", "body", "p", "br", "<b>", "&amp;" })
        QTest::newRow(markup) << QString::fromLatin1(markup) << QStringList {};
    // The break typed in the edit form survives the conversion to HTML and back as a newline, so a
    // query can run across two lines.
    QTest::newRow("line break between lines") << QStringLiteral("lundi\nsalle") << QStringList { QStringLiteral("a") };
    // The notes of b are searched as "gras R&D, 1 < 2": tags typed by the user disappear, the
    // reference for the ampersand is decoded, and a less-than sign that opens no tag stays.
    QTest::newRow("inside typed markup") << QStringLiteral("gras") << QStringList { QStringLiteral("b") };
    QTest::newRow("reference decoded") << QStringLiteral("r&d") << QStringList { QStringLiteral("b") };
    QTest::newRow("stray less-than kept") << QStringLiteral("1 < 2") << QStringList { QStringLiteral("b") };
    QTest::newRow("document of another origin") << QStringLiteral("mémo") << QStringList { QStringLiteral("c") };
    // A NUL in the query makes the search test each fiche's fields one by one.
    const QString nul(QChar(u'\0'));
    QTest::newRow("NUL, text") << QStringLiteral("nul") + nul + QStringLiteral("ici")
                               << QStringList { QStringLiteral("e") };
    // The field-by-field route must read notes as text too: the word and the NUL are in e, but the
    // paragraph tag in front of them is not part of its text.
    QTest::newRow("NUL, markup") << QStringLiteral("<p>nul") + nul << QStringList {};
}

void TestFilteredItems::search_readsNotesAsText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // Fiches saved by the edit form, one whose notes came from elsewhere, one without notes.
    const QList<LinkItem> items {
        fiche(QStringLiteral("a"), 1, QStringLiteral("C"), QStringLiteral("x"),
            notesToHTML(QStringLiteral("Réunion lundi\nsalle 2"))),
        fiche(QStringLiteral("b"), 2, QStringLiteral("C"), QStringLiteral("x"),
            notesToHTML(QStringLiteral("<b>gras</b> R&amp;D, 1 < 2"))),
        fiche(QStringLiteral("c"), 3, QStringLiteral("C"), QStringLiteral("x"),
            QStringLiteral("<html><head><title>Titre</title></head><body>mémo</body></html>")),
        fiche(QStringLiteral("d"), 4, QStringLiteral("C"), QStringLiteral("x")),
        fiche(QStringLiteral("e"), 5, QStringLiteral("C"), QStringLiteral("x"),
            notesToHTML(QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("ici"))),
    };
    FilterState state = storeOrder();
    state.searchText = text;
    QCOMPARE(titles(filteredItems(items, state)), expected);
}

void TestFilteredItems::category_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("expected");
    // A category literally named "Toutes" is the all-categories choice.
    QTest::newRow("all") << QStringLiteral("Toutes")
                         << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f") };
    // Categories are compared as whole names. "Travail / Clients" is not treated as lying under
    // Travail, so choosing the parent shows a and leaves b out.
    QTest::newRow("parent hides children") << QStringLiteral("Travail") << QStringList { QStringLiteral("a") };
    QTest::newRow("sub-category exact") << QStringLiteral("Travail / Clients") << QStringList { QStringLiteral("b") };
    QTest::newRow("case-sensitive") << QStringLiteral("travail") << QStringList {};
    // The stored name has a composed é and the selection a decomposed one; they count as the same
    // category, whereas a difference of case, as in the row above, does not.
    QTest::newRow("canonically equal") << QStringLiteral("Ide\u0301es") << QStringList { QStringLiteral("d") };
    // An empty selection is a category name like another and picks the fiche whose category is
    // empty. It does not mean all categories.
    QTest::newRow("empty category only under all") << QString() << QStringList { QStringLiteral("e") };
    QTest::newRow("vanished category") << QStringLiteral("Ancienne") << QStringList {};
}

void TestFilteredItems::category()
{
    QFETCH(QString, selected);
    QFETCH(QStringList, expected);
    const QList<LinkItem> items {
        fiche(QStringLiteral("a"), 1, QStringLiteral("Travail")),
        fiche(QStringLiteral("b"), 2, QStringLiteral("Travail / Clients")),
        fiche(QStringLiteral("c"), 3, QStringLiteral("Perso")),
        fiche(QStringLiteral("d"), 4, QStringLiteral("Idées")),
        fiche(QStringLiteral("e"), 5, QString()),
        fiche(QStringLiteral("f"), 6, QStringLiteral("Toutes")),
    };
    FilterState state = storeOrder();
    state.selectedCategory = selected;
    QCOMPARE(titles(filteredItems(items, state)), expected);
}

void TestFilteredItems::favouritesAndDateRange_data()
{
    QTest::addColumn<bool>("favourites");
    QTest::addColumn<bool>("dates");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("expected");
    // t1 to t4 are from 16 to 19 December, 10:00 local time; t2 and t4 are favourites.
    const QStringList all { QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t4") };
    const QDate d16(2026, 12, 16), d17(2026, 12, 17), d18(2026, 12, 18), d19(2026, 12, 19);
    // The bounds are reversed on purpose: with the date filter off they must have no effect, where
    // the same kind of reversal with the filter on empties the list.
    QTest::newRow("off") << false << false << d18 << d16 << all;
    QTest::newRow("favourites") << true << false << QDate() << QDate()
                                << QStringList { QStringLiteral("t2"), QStringLiteral("t4") };
    QTest::newRow("bounds inclusive") << false << true << d17 << d18
                                      << QStringList { QStringLiteral("t2"), QStringLiteral("t3") };
    // With the times added by the test, this range runs from 16:45 to 07:30 on the same day, which
    // is backwards as instants. It still covers the whole day, so t4 at 10:00 is shown.
    QTest::newRow("one day") << false << true << d19 << d19 << QStringList { QStringLiteral("t4") };
    QTest::newRow("from after to") << false << true << d18 << d17 << QStringList {};
    QTest::newRow("both") << true << true << d16 << d18 << QStringList { QStringLiteral("t2") };
}

void TestFilteredItems::favouritesAndDateRange()
{
    QFETCH(bool, favourites);
    QFETCH(bool, dates);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, expected);
    QList<LinkItem> items;
    for (int i = 1; i <= 4; ++i) {
        const QDateTime created(QDate(2026, 12, 15 + i), QTime(10, 0));
        // Day 15 + i gives 16 to 19 December for i from 1 to 4, and even values of i are
        // favourites. The path and category are neutral, as neither filter looks at them.
        items.append(fiche(QStringLiteral("t%1").arg(i), Timestamp::fromDateTime(created).referenceSeconds(),
            QStringLiteral("C"), QStringLiteral("p"), std::nullopt, i % 2 == 0));
    }
    FilterState state = storeOrder();
    state.showFavoritesOnly = favourites;
    state.dateFilterEnabled = dates;
    // The pickers keep a bound's time of day; it must not matter.
    state.dateFrom = Timestamp::fromDateTime(QDateTime(from, QTime(16, 45)));
    state.dateTo = Timestamp::fromDateTime(QDateTime(to, QTime(7, 30)));
    QCOMPARE(titles(filteredItems(items, state)), expected);
}

void TestFilteredItems::dateRange_wholeLocalDays_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<bool>("shown");
    const QDate day(2026, 12, 18);
    const QDateTime noon(day, QTime(12, 0));
    QTest::newRow("same day, fiche in the morning") << noon << noon << QDateTime(day, QTime(8, 0)) << true;
    QTest::newRow("same day, fiche in the evening") << noon << noon << QDateTime(day, QTime(23, 30)) << true;
    // startOfDay gives the first instant that exists on the day, even in a time zone whose clock
    // change skips midnight, so the row does not assume that a day starts at 00:00.
    QTest::newRow("first instant of Du") << QDateTime(day, QTime(15, 0)) << QDateTime(day, QTime(15, 0))
                                         << day.startOfDay() << true;
    QTest::newRow("last millisecond of Au")
        << QDateTime(day, QTime(9, 0)) << QDateTime(day, QTime(9, 0)) << QDateTime(day, QTime(23, 59, 59, 999)) << true;
    // This row and the next stand one step outside the range: the last millisecond of the day
    // before and the first instant of the day after. Together with the two rows above they fix
    // both edges.
    QTest::newRow("day before Du") << day.startOfDay() << noon << QDateTime(day.addDays(-1), QTime(23, 59, 59, 999))
                                   << false;
    QTest::newRow("day after Au") << noon << QDateTime(day, QTime(23, 59, 59, 999)) << day.addDays(1).startOfDay()
                                  << false;
    // The window opened at 09:15 shows the last month up to "today": a fiche made at 21:40 is in.
    const FilterState opened = FilterState::initial(QDateTime(day, QTime(9, 15)), QString());
    QTest::newRow("fiche created late today")
        << opened.dateFrom.toDateTime() << opened.dateTo.toDateTime() << QDateTime(day, QTime(21, 40)) << true;
    QTest::newRow("fiche created tomorrow") << opened.dateFrom.toDateTime() << opened.dateTo.toDateTime()
                                            << QDateTime(day.addDays(1), QTime(0, 5)) << false;
}

void TestFilteredItems::dateRange_wholeLocalDays()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QDateTime, created);
    QFETCH(bool, shown);
    // The date reaches the fiche as a double number of seconds, so the rows on the last
    // millisecond of a day also need the conversion to keep fractions of a second.
    const QList<LinkItem> items { fiche(QStringLiteral("fiche"), Timestamp::fromDateTime(created).referenceSeconds()) };
    FilterState state = storeOrder();
    state.dateFilterEnabled = true;
    state.dateFrom = Timestamp::fromDateTime(from);
    state.dateTo = Timestamp::fromDateTime(to);
    QCOMPARE(filteredItems(items, state).size(), shown ? 1 : 0);
}

void TestFilteredItems::sorting_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("expected");
    // Store order: Fiche 2 (t=5), fable (t=1), eau (t=5), éclair (t=3), Fiche 10 (t=9), Bravo (t=3), bravo (t=3)
    QTest::newRow("recent, ties in store order")
        << rawValue(SortOrder::recentFirst)
        << QStringList { QStringLiteral("Fiche 10"), QStringLiteral("Fiche 2"), QStringLiteral("eau"),
               QStringLiteral("éclair"), QStringLiteral("Bravo"), QStringLiteral("bravo"), QStringLiteral("fable") };
    QTest::newRow("old, ties in store order")
        << rawValue(SortOrder::oldFirst)
        << QStringList { QStringLiteral("fable"), QStringLiteral("éclair"), QStringLiteral("Bravo"),
               QStringLiteral("bravo"), QStringLiteral("Fiche 2"), QStringLiteral("eau"), QStringLiteral("Fiche 10") };
    QTest::newRow("unknown sorts newest first")
        << QString()
        << QStringList { QStringLiteral("Fiche 10"), QStringLiteral("Fiche 2"), QStringLiteral("eau"),
               QStringLiteral("éclair"), QStringLiteral("Bravo"), QStringLiteral("bravo"), QStringLiteral("fable") };
    // Locale collation: accents and case are secondary and tertiary, digits are characters.
    QTest::newRow("alphabetical") << rawValue(SortOrder::alphabetical)
                                  << QStringList { QStringLiteral("bravo"), QStringLiteral("Bravo"),
                                         QStringLiteral("eau"), QStringLiteral("éclair"), QStringLiteral("fable"),
                                         QStringLiteral("Fiche 10"), QStringLiteral("Fiche 2") };
}

void TestFilteredItems::sorting()
{
    QFETCH(QString, order);
    QFETCH(QStringList, expected);
    const QList<LinkItem> items {
        fiche(QStringLiteral("Fiche 2"), 5),
        fiche(QStringLiteral("fable"), 1),
        fiche(QStringLiteral("eau"), 5),
        fiche(QStringLiteral("éclair"), 3),
        fiche(QStringLiteral("Fiche 10"), 9),
        fiche(QStringLiteral("Bravo"), 3),
        fiche(QStringLiteral("bravo"), 3),
    };
    FilterState state;
    state.sortOrderRawValue = order;
    QCOMPARE(titles(filteredItems(items, state)), expected);
    // An unknown or empty raw value is handled while sorting and left in the state as it was.
    QCOMPARE(state.sortOrderRawValue, order); // never rewritten
}

// An empty list gives an empty result both with filters on and with a default state.
void TestFilteredItems::emptyStore_givesEmptyList()
{
    FilterState state;
    state.searchText = QStringLiteral("x");
    state.dateFilterEnabled = true;
    QVERIFY(filteredItems({}, state).isEmpty());
    QVERIFY(filteredItems({}, FilterState {}).isEmpty());
}

void TestFilteredItems::initialState_lastCalendarMonth()
{
    const QDateTime now(QDate(2025, 3, 31), QTime(14, 5, 30, 250));
    const FilterState state = FilterState::initial(now, QStringLiteral("bizarre"));
    QCOMPARE(state.dateTo, Timestamp::fromDateTime(now));
    // One calendar month before 31 March would be 31 February, so the date falls back to 28
    // February 2025. The time of day is carried over to the millisecond.
    QCOMPARE(state.dateFrom.toDateTime(), QDateTime(QDate(2025, 2, 28), QTime(14, 5, 30, 250)));
    QCOMPARE(state.searchText, QString());
    QCOMPARE(state.selectedCategory, QStringLiteral("Toutes"));
    QVERIFY(!state.showFavoritesOnly);
    QVERIFY(!state.dateFilterEnabled);
    // The raw value is stored as given, even though it names no order; the two comparisons below
    // then come out newest first.
    QCOMPARE(state.sortOrderRawValue, QStringLiteral("bizarre"));

    // With only the date filter on, a fiche made later on the day the window opened is in the
    // range; one made the next day is not.
    QList<LinkItem> items { fiche(QStringLiteral("avant"), state.dateTo.referenceSeconds() - 60),
        fiche(QStringLiteral("après"), state.dateTo.referenceSeconds() + 1),
        fiche(QStringLiteral("demain"),
            Timestamp::fromDateTime(QDateTime(QDate(2025, 4, 1), QTime(0, 0, 1))).referenceSeconds()) };
    FilterState dated = state;
    dated.dateFilterEnabled = true;
    QCOMPARE(titles(filteredItems(items, dated)), (QStringList { QStringLiteral("après"), QStringLiteral("avant") }));
    // The date filter is off in the initial state, so the same bounds hide nothing and the fiche
    // of the next day leads.
    QCOMPARE(titles(filteredItems(items, state)),
        (QStringList { QStringLiteral("demain"), QStringLiteral("après"), QStringLiteral("avant") }));
}

void TestFilteredItems::categoryChoices_allThenStoreOrder()
{
    const QStringList cats { QStringLiteral("Sans catégorie"), QStringLiteral("Travail"),
        QStringLiteral("Travail / Clients") };
    // The all-categories choice is put in front and the given order is kept. With no categories it
    // is still offered, alone.
    QCOMPARE(categoryChoices(cats), (QStringList { QStringLiteral("Toutes") } + cats));
    QCOMPARE(categoryChoices({}), QStringList { QStringLiteral("Toutes") });
}

void TestFilteredItems::cache_followsChangedItems()
{
    QList<LinkItem> items { fiche(QStringLiteral("alpha"), 1), fiche(QStringLiteral("beta"), 2),
        fiche(QStringLiteral("gamma"), 3) };
    FilterState state = storeOrder();
    state.searchText = QStringLiteral("a");
    // A cache kept from call to call, as a window keeps it, against filteredItems, which
    // starts afresh every time.
    FilterCache cache;
    // Captures the list, the state and the cache by reference, so each call sees the edits made
    // since the last one. When kept and fresh results differ, it returns a marked list holding
    // both, which fails the comparison that follows and prints the two orders.
    const auto shown = [&] {
        QStringList kept;
        // The cache answers with indexes into the list, which hold only until the list is changed
        // again; they are turned into titles at once.
        for (qsizetype i : cache.filteredPositions(items, state))
            kept.append(items.at(i).title);
        const QStringList fresh = titles(filteredItems(items, state));
        return kept == fresh ? kept : QStringList { QStringLiteral("kept:") } + kept + fresh;
    };
    QCOMPARE(shown().size(), 3);

    // In-place edits of the same list are seen: a title, a favourite, a date, a removal, an append.
    items[1].title = QStringLiteral("BETE");
    // BETE has no letter a, so it leaves the search result. The extra parentheses keep the commas
    // inside the braces from being read as separate arguments of the macro.
    QCOMPARE(shown(), (QStringList { QStringLiteral("alpha"), QStringLiteral("gamma") }));
    state.showFavoritesOnly = true;
    items[2].isFavorite = true;
    QCOMPARE(shown(), QStringList { QStringLiteral("gamma") });
    state.showFavoritesOnly = false;
    items[0].createdAt = Timestamp::fromReferenceSeconds(10);
    // Moving alpha from date 1 to 10 puts it behind gamma at 3, so the kept order has to be
    // corrected as well as the filter.
    QCOMPARE(shown(), (QStringList { QStringLiteral("gamma"), QStringLiteral("alpha") }));
    // The list is as long after the removal and the append as before them, so a change cannot be
    // told from the size alone.
    items.removeAt(2);
    items.append(fiche(QStringLiteral("delta"), 0));
    QCOMPARE(shown(), (QStringList { QStringLiteral("delta"), QStringLiteral("alpha") }));
    state.sortOrderRawValue = rawValue(SortOrder::alphabetical);
    items[1].title = QStringLiteral("Ba");
    QCOMPARE(shown(), (QStringList { QStringLiteral("alpha"), QStringLiteral("Ba"), QStringLiteral("delta") }));
    // A fiche with the same id but other content replaces the old one.
    LinkItem replaced = items[0];
    replaced.title = QStringLiteral("zeta");
    items[0] = replaced;
    QCOMPARE(shown(), (QStringList { QStringLiteral("Ba"), QStringLiteral("delta"), QStringLiteral("zeta") }));
}

void TestFilteredItems::cache_narrowingAndWideningSearch()
{
    QList<LinkItem> items;
    for (int i = 0; i < 50; ++i)
        items.append(fiche(
            QStringLiteral("n%1 %2").arg(i).arg(i % 3 == 0 ? QStringLiteral("rapport") : QStringLiteral("rappel")), i,
            QStringLiteral("C"), QStringLiteral("/p")));
    FilterCache cache;
    FilterState state = storeOrder();
    auto count = [&](const QString &text) {
        state.searchText = text;
        return cache.filteredPositions(items, state).size();
    };
    QCOMPARE(count(QStringLiteral("r")), 50);
    QCOMPARE(count(QStringLiteral("rapp")), 50);
    QCOMPARE(count(QStringLiteral("rappo")), 17);
    QCOMPARE(count(QStringLiteral("rappor")), 17);
    // This does not extend the previous search, so narrowing the 17 fiches found for "rappor"
    // would give none. The cache has to go back to the wider list to find the 33.
    QCOMPARE(count(QStringLiteral("rappe")), 33);
    QCOMPARE(count(QStringLiteral("e")), 33);
    QCOMPARE(count(QString()), 50);
    // The trailing space keeps out n10 to n19, so a single fiche matches.
    QCOMPARE(count(QStringLiteral("n1 ")), 1);
    // Changing the items while typing restarts from the whole list.
    items[0].title = QStringLiteral("n1 neuf");
    QCOMPARE(count(QStringLiteral("n1 ")), 2);
    QCOMPARE(count(QStringLiteral("n1 n")), 1);
}

// The search against its plain definition (lower-case the whole strings, compose, test
// containment) on text built from pieces that stress case mapping, composition and encoding.
void TestFilteredItems::search_matchesPlainDefinitionOnAwkwardText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rounds");
    QTest::newRow("a few hundred fiches") << 300 << 400;
    QTest::newRow("enough fiches to scan on several threads") << 40000 << 60;
}

void TestFilteredItems::search_matchesPlainDefinitionOnAwkwardText()
{
    QFETCH(int, count);
    QFETCH(int, rounds);
    // Case mapping can change a string's length: U+0130 becomes i followed by U+0307, which is
    // also a piece here. U+10400 is a capital outside the 16-bit range, and U+212B is canonically
    // the same letter as U+00C5. The tags, the reference and the NUL exercise the reading of
    // notes.
    const QStringList pieces { QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("\u00c9"),
        QStringLiteral("e\u0301"), QStringLiteral("\u0130"), QStringLiteral("i\u0307"), QStringLiteral("\u00df"),
        QStringLiteral("SS"), QStringLiteral("\u03a3"), QStringLiteral("\u03c3"), QStringLiteral("\U0001F600"),
        QStringLiteral("\U00010400"), QStringLiteral(" "), QStringLiteral("<p>"), QStringLiteral("<br>"),
        QStringLiteral("&lt;"), QString(QChar(u'\0')), QStringLiteral("\u212b"), QStringLiteral("\u00c5"),
        QStringLiteral("x") };
    // The fixed seed makes a given build repeat the same texts, so a failing round can be
    // reproduced.
    QRandomGenerator rng(20251218);
    auto text = [&](int maxPieces) {
        QString out;
        // The bound is exclusive, so up to maxPieces pieces are drawn and an empty string is
        // possible. Empty titles, notes and queries are part of the test.
        const int n = int(rng.bounded(maxPieces + 1));
        for (int i = 0; i < n; ++i)
            out += pieces.at(int(rng.bounded(pieces.size())));
        return out;
    };
    QList<LinkItem> items;
    for (int i = 0; i < count; ++i) {
        LinkItem item = fiche(text(6), i, QStringLiteral("C"), text(4));
        if (i % 3 == 0)
            item.notes = text(8);
        items.append(item);
    }
    // Lower-cases before composing, and works on the whole string, since a letter and the mark
    // after it must be seen together to be composed. The fiches and the query both go through it.
    auto form = [](const QString &s) { return s.toLower().normalized(QString::NormalizationForm_C); };
    // The plain definition: a fiche matches when the query is in its title, path or notes' text.
    QList<QStringList> forms;
    // Computed once, because the items stay the same through all rounds. Each entry sits at its
    // fiche's index, with an empty third form where there are no notes.
    for (const LinkItem &it : items)
        forms.append({ form(it.title), form(it.path), it.notes ? form(notesPlainText(*it.notes)) : QString() });
    FilterCache cache;
    FilterState state = storeOrder();
    for (int round = 0; round < rounds; ++round) {
        // Extend the previous search half of the time, as typing does.
        state.searchText = round % 2 ? state.searchText + text(1) : text(3);
        QList<qsizetype> expected;
        const QString q = form(state.searchText);
        // Dates equal the index, so in oldest-first order the expected positions are just
        // ascending and need no sort.
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QStringList &f = forms.at(i);
            if (q.isEmpty() || f[0].contains(q) || f[1].contains(q) || (items.at(i).notes && f[2].contains(q)))
                expected.append(i);
        }
        QCOMPARE(cache.filteredPositions(items, state), expected);
    }
}

void TestFilteredItems::orders_followChangesLikeAFreshSort()
{
    // The cache follows changes within its full orders instead of sorting again: retitled and
    // redated fiches are moved, added ones put in place, removed ones taken out. Ties (equal
    // titles, equal dates) must still follow the store's order, as a fresh stable sort does.
    const QStringList words { QStringLiteral("été"), QStringLiteral("Ete"), QStringLiteral("ete"),
        QStringLiteral("Zoo"), QStringLiteral("zoo"), QStringLiteral("Élan"), QStringLiteral("elan"),
        QStringLiteral("Fiche 10"), QStringLiteral("Fiche 2"), QStringLiteral("a"), QStringLiteral("A"), QString() };
    QRandomGenerator rng(20261218);
    auto title = [&] {
        QString t = words.at(int(rng.bounded(words.size())));
        if (rng.bounded(2))
            t += QLatin1Char(' ') + words.at(int(rng.bounded(words.size())));
        return t;
    };
    QList<LinkItem> items;
    for (int i = 0; i < 2000; ++i)
        items.append(fiche(title(), i % 50));
    // Gives the position of an existing fiche, so the list must not be empty, and an insertion
    // lands before some fiche rather than at the very end.
    auto somewhere = [&] { return qsizetype(rng.bounded(int(items.size()))); };
    QList<FilterState> orders;
    for (const SortOrder order : kAllSortOrders) {
        FilterState state;
        state.sortOrderRawValue = rawValue(order);
        orders.append(state);
    }
    // The window's way: a worker prepares a cache for the list as it was, and the window's
    // cache adopts it after a few changes were made meanwhile.
    FilterCache cache;
    cache.filteredPositions(items, orders.at(0));
    const std::unique_ptr<FilterCache> prepared = FilterCache::prepared(items, QLocale());
    QVERIFY(prepared->isPrepared());
    // These two changes come after the preparation, so the adopted orders describe an older list.
    // The cache must accept them all the same and catch up on the title and the added fiche at its
    // next use.
    items[somewhere()].title = title();
    items.insert(somewhere(), fiche(title(), 7));
    QVERIFY(cache.adopt(*prepared));
    for (int round = 0; round < 80; ++round) {
        // Mostly a few changes; now and then many, which sorts all again.
        const int changes = round % 10 == 9 ? 300 : 1 + int(rng.bounded(3));
        // Read before the changes, because only a cache that already had its orders ready is
        // required to have them ready afterwards; when it was not prepared, the check at the end
        // of the round is skipped.
        const bool wasPrepared = cache.isPrepared();
        // Each change is one of four kinds at random, and several can hit the same fiche or shift
        // the position of one already changed. New dates are drawn from the same 0 to 49 as the
        // first ones, to keep ties frequent.
        for (int c = 0; c < changes; ++c) {
            switch (rng.bounded(4)) {
            case 0:
                items[somewhere()].title = title();
                break;
            case 1:
                items[somewhere()].createdAt = Timestamp::fromReferenceSeconds(rng.bounded(50));
                break;
            case 2:
                items.insert(somewhere(), fiche(title(), int(rng.bounded(50))));
                break;
            default:
                items.removeAt(somewhere());
                break;
            }
        }
        if (round % 7 == 0)
            items[somewhere()].notes = QStringLiteral("n%1").arg(round); // no change of order
        // The order shown changes from round to round, so an order has to absorb the changes made
        // while the others were in use.
        const FilterState &shown = orders.at(round % 3);
        // A search in between must leave the full orders usable: the same cache is asked for the
        // unsearched list right after.
        if (round % 13 == 0) {
            FilterState searching = shown;
            searching.searchText = QStringLiteral("e");
            FilterCache fresh;
            QCOMPARE(cache.filteredPositions(items, searching), fresh.filteredPositions(items, searching));
        }
        // A new cache has nothing to reuse, so its answer is the reference for the kept one.
        FilterCache fresh;
        QCOMPARE(cache.filteredPositions(items, shown), fresh.filteredPositions(items, shown));
        // A few changes leave every order ready for a switch to it.
        if (changes < 4 && wasPrepared)
            QVERIFY2(cache.isPrepared(), qPrintable(QStringLiteral("round %1").arg(round)));
    }
    // The last round, number 79, makes 300 changes and looks at one order only. This loop checks
    // the other two after such a large change as well.
    for (const FilterState &state : std::as_const(orders)) {
        FilterCache fresh;
        QCOMPARE(cache.filteredPositions(items, state), fresh.filteredPositions(items, state));
    }
    // A fiche moved to another place (not only retitled) sorts all again, and still agrees.
    items.move(0, items.size() - 1);
    items[5].title = title();
    for (const FilterState &state : std::as_const(orders)) {
        FilterCache fresh;
        QCOMPARE(cache.filteredPositions(items, state), fresh.filteredPositions(items, state));
    }
    // A prepared cache is not taken over search texts built for another list.
    FilterState searching;
    searching.searchText = QStringLiteral("a");
    // This search makes the cache build its search texts for items; that has to happen before the
    // adoption is tried, as it is the reason for the refusal.
    cache.filteredPositions(items, searching);
    const std::unique_ptr<FilterCache> stale
        = FilterCache::prepared(QList<LinkItem>(items.cbegin(), items.cend()), QLocale());
    QVERIFY(!cache.adopt(*stale));
}

void TestFilteredItems::editingContext_identity()
{
    const LinkItem a = fiche(QStringLiteral("a"));
    const LinkItem b = fiche(QStringLiteral("b"));
    // A new fiche has no id yet, so its context answers with one constant identity, the same on
    // each call. An edit answers with the id of its fiche, which tells edits of different fiches
    // apart.
    QCOMPARE(
        EditingContext::makeNew().identity(), QUuid::fromString(QLatin1String("00000000-0000-0000-0000-000000000001")));
    QCOMPARE(EditingContext::makeNew().identity(), EditingContext::makeNew().identity());
    QCOMPARE(EditingContext::edit(a).identity(), a.id);
    QVERIFY(EditingContext::edit(a).identity() != EditingContext::edit(b).identity());
    QVERIFY(EditingContext::edit(a).identity() != EditingContext::makeNew().identity());
    QVERIFY(EditingContext::makeNew().isNew());
    QCOMPARE(EditingContext::edit(a).item()->title, QStringLiteral("a"));
}

// The test class is declared in this source file, so its generated meta-object code has to be
// included here, after the class; Qt Test finds the slots through it.
VORN_GUILESS_TEST_MAIN(TestFilteredItems)
#include "tst_FilteredItems.moc"
