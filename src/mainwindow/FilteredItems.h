#pragma once

#include "mainwindow/SortOrder.h"
#include "records/Records.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The category filter's choice that means "all categories".
QString allCategoriesChoice();
// "Toutes" followed by the store's categories, in the store's order.
QStringList categoryChoices(const QStringList &categories);

// A main window's filter fields.
struct FilterState {
    QString searchText;
    QString selectedCategory = allCategoriesChoice();
    bool showFavoritesOnly = false;
    bool dateFilterEnabled = false;
    // Only their local days count: the range runs from the start of dateFrom's day to the end
    // of dateTo's, whatever their time of day.
    Timestamp dateFrom;
    Timestamp dateTo;
    QString sortOrderRawValue = rawValue(SortOrder::recentFirst);

    // The fields of a window created at `now`: the date range is the last calendar month.
    static FilterState initial(const QDateTime &now, const QString &storedSortOrder);

    friend bool operator==(const FilterState &, const FilterState &) = default;
};

// The order the list uses for a stored raw value: unknown text means newest first.
SortOrder resolvedSortOrder(const QString &sortOrderRawValue);

// The fiches that pass the filters, in the chosen order. Pure: each call works from the
// arguments alone. What calls it again and again (a window following the user's typing) keeps
// a FilterCache instead, which also spares copying the fiches.
QList<LinkItem> filteredItems(const QList<LinkItem> &items, const FilterState &state);

// The work behind filteredItems, kept between calls: lower-cased, normalised search texts and
// the three full orders of the items. Everything is rebuilt from `items` whenever the list
// passed in is not the very list (same shared data) of the previous call, so the result is
// always that of the current items.
class FilterCache final
{
    Q_DISABLE_COPY_MOVE(FilterCache)

public:
    FilterCache();
    ~FilterCache();

    // Positions in `items` of the fiches that pass, in display order.
    QList<qsizetype> filteredPositions(const QList<LinkItem> &items, const FilterState &state);
    void clear();

    // A cache holding everything the first search and the first sort in each order need for
    // `items`, built from its arguments alone: a worker makes it while the window is already
    // painted, and the window's cache then adopts it.
    static std::unique_ptr<FilterCache> prepared(const QList<LinkItem> &items, const QLocale &locale);
    // Takes over what `prepared` holds, unless this cache has built its search texts for
    // another list already (then nothing changes, and false is returned). The next call
    // brings what was taken up to date with the items it is given, as after any change.
    bool adopt(FilterCache &prepared);
    // Whether the search texts and every full order are ready for the list of the last call,
    // so that no first search or first sort has to build them.
    bool isPrepared() const;

private:
    struct Entry;
    void sync(const QList<LinkItem> &items);
    const std::vector<qsizetype> &order(SortOrder order, const QLocale &locale);
    void moveRetitled(std::vector<qsizetype> &sorted, const QLocale &locale);
    void fillTitleKeys(const QCollator &collator);
    void keepOrders(const std::vector<qsizetype> &newPlaces, const std::vector<size_t> &redated);
    // Whether so many fiches changed that sorting anew is as quick as following them.
    bool manyChanges(size_t changed) const;
    void searchPass(const QString &needle);
    void scanEntries(const std::string &pattern, size_t first, size_t last, std::vector<qsizetype> &out) const;

    // Held so that the shared data cannot change while we rely on it (a store that changes
    // its list detaches from this copy, which tells the next call to rebuild).
    QList<LinkItem> m_items;
    std::vector<Entry> m_entries;
    // Every item's title, path and notes (as text, see notesPlainText) in search form, UTF-8,
    // each field ended by a NUL; one buffer so that a search is one scan.
    std::string m_searchText;
    bool m_hasSearchText = false;
    std::optional<std::vector<qsizetype>> m_orders[3];
    QString m_collatorLocale;
    // Places of fiches whose title changed since the alphabetical order was last made whole.
    std::vector<size_t> m_retitled;
    // The last search, for narrowing the scan while the user keeps typing.
    std::optional<QString> m_lastNeedle;
    std::vector<qsizetype> m_lastMatches;
};
