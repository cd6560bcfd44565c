#include "mainwindow/FilteredItems.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>

namespace
{

// Lower case by the default Unicode mapping, then composed so that canonically equivalent
// texts have the same code units and a plain substring test matches them.
QString searchForm(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

bool sameData(const QString &a, const QString &b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}

bool sameData(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameData(*a, *b);
}

} // namespace

QString allCategoriesChoice()
{
    return QStringLiteral("Toutes");
}

QStringList categoryChoices(const QStringList &categories)
{
    QStringList choices;
    choices.reserve(categories.size() + 1);
    choices.append(allCategoriesChoice());
    choices.append(categories);
    return choices;
}

FilterState FilterState::initial(const QDateTime &now, const QString &storedSortOrder)
{
    FilterState state;
    state.dateTo = Timestamp::fromDateTime(now);
    // addMonths keeps the time of day and clamps the day to the end of a shorter month.
    state.dateFrom = Timestamp::fromDateTime(now.addMonths(-1));
    state.sortOrderRawValue = storedSortOrder;
    return state;
}

SortOrder resolvedSortOrder(const QString &sortOrderRawValue)
{
    return sortOrderFromRawValue(sortOrderRawValue).value_or(SortOrder::recentFirst);
}

// One item's texts as the filters compare them, with the source strings they came from so
// that an unchanged item keeps its entry when the list is rebuilt.
struct FilterCache::Entry {
    QUuid id;
    QString sourceTitle, sourcePath, sourceCategory;
    std::optional<QString> sourceNotes;
    QString title, path, notes; // search forms
    bool hasNotes = false;
    QString category; // composed
    std::optional<QCollatorSortKey> titleKey;

    void fill(const LinkItem &item)
    {
        id = item.id;
        sourceTitle = item.title;
        sourcePath = item.path;
        sourceCategory = item.category;
        sourceNotes = item.notes;
        title = searchForm(item.title);
        path = searchForm(item.path);
        hasNotes = item.notes.has_value();
        notes = hasNotes ? searchForm(*item.notes) : QString();
        category = item.category.normalized(QString::NormalizationForm_C);
        titleKey.reset();
    }

    bool matches(const LinkItem &item) const
    {
        return id == item.id && sameData(sourceTitle, item.title) && sameData(sourcePath, item.path)
            && sameData(sourceCategory, item.category) && sameData(sourceNotes, item.notes);
    }
};

FilterCache::FilterCache() = default;
FilterCache::~FilterCache() = default;

void FilterCache::clear()
{
    m_items.clear();
    m_entries.clear();
    for (auto &o : m_orders)
        o.reset();
    m_lastNeedle.reset();
    m_lastMatches.clear();
}

void FilterCache::sync(const QList<LinkItem> &items)
{
    if (items.size() == m_items.size() && items.constData() == m_items.constData()
        && m_entries.size() == static_cast<size_t>(items.size()))
        return;

    std::vector<Entry> old = std::move(m_entries);
    m_entries.clear();
    m_entries.resize(static_cast<size_t>(items.size()));
    // Most changes keep the items in place or shift them by one; look further only when needed.
    QHash<QUuid, size_t> oldById;
    std::vector<bool> taken(old.size(), false);
    size_t next = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const LinkItem &item = items.at(i);
        std::optional<size_t> candidate;
        if (next < old.size() && old[next].id == item.id) {
            candidate = next;
        } else if (!old.empty()) {
            if (oldById.isEmpty()) {
                for (size_t j = 0; j < old.size(); ++j)
                    oldById.insert(old[j].id, j);
            }
            const auto found = oldById.constFind(item.id);
            if (found != oldById.constEnd())
                candidate = *found;
        }
        Entry &entry = m_entries[static_cast<size_t>(i)];
        if (candidate && !taken[*candidate] && old[*candidate].matches(item)) {
            entry = std::move(old[*candidate]);
            taken[*candidate] = true;
        } else {
            entry.fill(item);
        }
        if (candidate)
            next = *candidate + 1;
    }
    m_items = items;
    for (auto &o : m_orders)
        o.reset();
    m_lastNeedle.reset();
    m_lastMatches.clear();
}

const std::vector<qsizetype> &FilterCache::order(SortOrder sortOrder)
{
    auto &slot = m_orders[static_cast<int>(sortOrder)];
    const QString locale = QLocale().name();
    if (sortOrder == SortOrder::alphabetical && m_collatorLocale != locale) {
        for (Entry &e : m_entries)
            e.titleKey.reset();
        slot.reset();
        m_collatorLocale = locale;
    }
    if (slot)
        return *slot;

    std::vector<qsizetype> positions(m_entries.size());
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<qsizetype>(i);
    // A stable sort of the whole list: any filtered subsequence of it is then the stable sort
    // of that subsequence, so no sorting is needed per keystroke.
    switch (sortOrder) {
    case SortOrder::recentFirst:
        std::stable_sort(positions.begin(), positions.end(),
            [this](qsizetype a, qsizetype b) { return m_items.at(a).createdAt > m_items.at(b).createdAt; });
        break;
    case SortOrder::oldFirst:
        std::stable_sort(positions.begin(), positions.end(),
            [this](qsizetype a, qsizetype b) { return m_items.at(a).createdAt < m_items.at(b).createdAt; });
        break;
    case SortOrder::alphabetical: {
        // The user's locale at full strength, case-sensitive, digits as characters.
        QCollator collator { QLocale() };
        collator.setCaseSensitivity(Qt::CaseSensitive);
        collator.setNumericMode(false);
        collator.setIgnorePunctuation(false);
        for (Entry &e : m_entries) {
            if (!e.titleKey)
                e.titleKey = collator.sortKey(e.sourceTitle);
        }
        std::stable_sort(positions.begin(), positions.end(), [this](qsizetype a, qsizetype b) {
            return m_entries[static_cast<size_t>(a)].titleKey->compare(*m_entries[static_cast<size_t>(b)].titleKey) < 0;
        });
        break;
    }
    }
    slot = std::move(positions);
    return *slot;
}

void FilterCache::searchPass(const QString &needle)
{
    // Text that contains the new needle also contains any part of it, so while the user
    // extends the search only the previous matches need a look.
    const bool narrow = m_lastNeedle && needle.contains(*m_lastNeedle);
    std::vector<qsizetype> matches;
    auto test = [&](qsizetype i) {
        const Entry &e = m_entries[static_cast<size_t>(i)];
        if (e.title.contains(needle) || e.path.contains(needle) || (e.hasNotes && e.notes.contains(needle)))
            matches.push_back(i);
    };
    if (narrow) {
        for (qsizetype i : m_lastMatches)
            test(i);
    } else {
        matches.reserve(m_entries.size() / 4);
        for (size_t i = 0; i < m_entries.size(); ++i)
            test(static_cast<qsizetype>(i));
    }
    m_lastNeedle = needle;
    m_lastMatches = std::move(matches);
}

QList<qsizetype> FilterCache::filteredPositions(const QList<LinkItem> &items, const FilterState &state)
{
    sync(items);
    const size_t n = m_entries.size();
    QList<qsizetype> result;
    if (n == 0)
        return result;

    std::vector<unsigned char> passes(n, 0);
    if (state.searchText.isEmpty()) {
        std::fill(passes.begin(), passes.end(), 1);
    } else {
        searchPass(searchForm(state.searchText));
        for (qsizetype i : m_lastMatches)
            passes[static_cast<size_t>(i)] = 1;
    }

    const bool allCategories = state.selectedCategory == allCategoriesChoice();
    const QString category = state.selectedCategory.normalized(QString::NormalizationForm_C);
    for (size_t i = 0; i < n; ++i) {
        if (!passes[i])
            continue;
        const LinkItem &item = m_items.at(static_cast<qsizetype>(i));
        const bool ok = (allCategories || m_entries[i].category == category)
            && (!state.showFavoritesOnly || item.isFavorite)
            && (!state.dateFilterEnabled || (state.dateFrom <= item.createdAt && item.createdAt <= state.dateTo));
        if (!ok)
            passes[i] = 0;
    }

    const std::vector<qsizetype> &sorted = order(resolvedSortOrder(state.sortOrderRawValue));
    for (qsizetype i : sorted) {
        if (passes[static_cast<size_t>(i)])
            result.append(i);
    }
    return result;
}

QList<LinkItem> filteredItems(const QList<LinkItem> &items, const FilterState &state)
{
    thread_local FilterCache cache;
    const QList<qsizetype> positions = cache.filteredPositions(items, state);
    QList<LinkItem> result;
    result.reserve(positions.size());
    for (qsizetype i : positions)
        result.append(items.at(i));
    return result;
}

QList<LinkItem> filteredItems(const QList<LinkItem> &items, const QString &searchText, const QString &selectedCategory,
    bool showFavoritesOnly, bool dateFilterEnabled, Timestamp dateFrom, Timestamp dateTo,
    const QString &sortOrderRawValue)
{
    FilterState state;
    state.searchText = searchText;
    state.selectedCategory = selectedCategory;
    state.showFavoritesOnly = showFavoritesOnly;
    state.dateFilterEnabled = dateFilterEnabled;
    state.dateFrom = dateFrom;
    state.dateTo = dateTo;
    state.sortOrderRawValue = sortOrderRawValue;
    return filteredItems(items, state);
}
