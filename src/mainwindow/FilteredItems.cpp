#include "mainwindow/FilteredItems.h"

#include "platform/FindBytes.h"
#include "platform/Parallel.h"
#include "platform/Utf8.h"
#include "records/NotesText.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cstring>

namespace
{

// The default Unicode lower-case mapping, the same for every locale. ASCII is mapped in place;
// each run of other characters goes through QString::toLower, which maps code points one by
// one, so the result equals toLower of the whole text at a fraction of the cost. A run whose
// lower case has another length (rare) sends the whole text through toLower.
QString lowerCase(const QString &text)
{
    QString out = text;
    char16_t *data = reinterpret_cast<char16_t *>(out.data());
    const qsizetype size = out.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = data[i];
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                data[i] = char16_t(c + 32);
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < size && data[j] >= 0x80)
            ++j;
        const QString run = QStringView(data + i, j - i).toString().toLower();
        if (run.size() != j - i)
            return text.toLower();
        std::copy_n(reinterpret_cast<const char16_t *>(run.constData()), j - i, data + i);
        i = j;
    }
    return out;
}

// Lower case, then composed so that canonically equivalent texts have the same code units
// and a plain substring test matches them.
QString searchForm(const QString &text)
{
    return lowerCase(text).normalized(QString::NormalizationForm_C);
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

// One item's filter inputs. The item they came from is the one at the same place in the list
// the cache holds (m_items), so that an unchanged item keeps its entry (and its piece of the
// search text) when the list is rebuilt.
struct FilterCache::Entry {
    QUuid id;
    QString category; // composed
    Timestamp createdAt;
    bool isFavorite = false;
    size_t textOffset = 0; // this item's piece of m_searchText
    size_t textLength = 0;
    std::optional<QCollatorSortKey> titleKey;

    // Without a search text (none has been built yet), the item's piece is left for later.
    void fill(const LinkItem &item, std::string *searchText)
    {
        id = item.id;
        category = item.category.normalized(QString::NormalizationForm_C);
        titleKey.reset();
        textOffset = textLength = 0;
        if (searchText)
            appendText(item, *searchText);
    }

    // In UTF-8, which keeps substring matches: a match of a well-formed needle always starts
    // and ends on character boundaries. The needle goes through the same conversion, so a lone
    // surrogate, '?' in both, matches as a '?' would.
    void appendText(const LinkItem &item, std::string &searchText)
    {
        textOffset = searchText.size();
        Utf8::append(searchText, searchForm(item.title));
        searchText.push_back('\0');
        Utf8::append(searchText, searchForm(item.path));
        searchText.push_back('\0');
        // The notes as text: their markup is the same on every fiche and would match anything.
        if (item.notes)
            Utf8::append(searchText, searchForm(notesPlainText(*item.notes)));
        searchText.push_back('\0');
        textLength = searchText.size() - textOffset;
    }
};

namespace
{

// Whether `now` holds the very strings `before` held (shared, not only equal).
bool sameTexts(const LinkItem &before, const LinkItem &now)
{
    return before.id == now.id && sameData(before.title, now.title) && sameData(before.path, now.path)
        && sameData(before.category, now.category) && sameData(before.notes, now.notes);
}

} // namespace

namespace
{

// A full order of the old list, in the places of the new one (`newPlaces`, -1 for a fiche that
// went), without the fiches of `moving`, which are put back in their place afterwards.
std::vector<qsizetype> keptInPlace(const std::vector<qsizetype> &order, const std::vector<qsizetype> &newPlaces,
    const std::vector<size_t> &moving, size_t size)
{
    std::vector<bool> moved(size, false);
    for (size_t m : moving)
        moved[m] = true;
    std::vector<qsizetype> kept;
    kept.reserve(size);
    for (qsizetype o : order) {
        const qsizetype now = newPlaces[size_t(o)];
        if (now >= 0 && !moved[size_t(now)])
            kept.push_back(now);
    }
    return kept;
}

} // namespace

FilterCache::FilterCache() = default;
FilterCache::~FilterCache() = default;

void FilterCache::clear()
{
    m_items.clear();
    m_entries.clear();
    m_searchText.clear();
    m_hasSearchText = false;
    for (auto &o : m_orders)
        o.reset();
    m_lastNeedle.reset();
    m_lastMatches.clear();
    m_retitled.clear();
}

void FilterCache::sync(const QList<LinkItem> &items)
{
    if (items.size() == m_items.size() && items.constData() == m_items.constData()
        && m_entries.size() == static_cast<size_t>(items.size()))
        return;

    std::vector<Entry> old = std::move(m_entries);
    // The items the old entries came from stay alive, and shared with the new list where
    // unchanged, until the new list replaces them at the end.
    const QList<LinkItem> oldItems = std::move(m_items);
    const std::string oldText = std::move(m_searchText);
    m_entries.clear();
    m_entries.resize(static_cast<size_t>(items.size()));
    m_searchText.clear();
    if (m_hasSearchText)
        m_searchText.reserve(oldText.size() + 4096);
    // Where each old entry went (by id), so that the full orders follow the change rather than
    // being sorted again: kept fiches keep their order among themselves, and only those that
    // are new or whose date or title changed are put in their place.
    std::vector<qsizetype> newPlaces(old.size(), -1);
    bool keptInOrder = true;
    qsizetype lastKept = -1;
    std::vector<size_t> retitled;
    std::vector<size_t> redated;
    // Most changes keep the items in place or shift them by one; look further only when needed.
    QHash<QUuid, size_t> oldById;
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
        // A second fiche of the same id is a new one.
        if (candidate && newPlaces[*candidate] >= 0)
            candidate.reset();
        Entry &entry = m_entries[static_cast<size_t>(i)];
        const Timestamp oldDate = candidate ? old[*candidate].createdAt : Timestamp();
        if (candidate && sameTexts(oldItems.at(qsizetype(*candidate)), item)) {
            Entry &reused = old[*candidate];
            const size_t offset = m_searchText.size();
            if (m_hasSearchText)
                m_searchText.append(oldText, reused.textOffset, reused.textLength);
            entry = std::move(reused);
            entry.textOffset = offset;
        } else {
            // A fiche whose title stayed keeps its sort key; one with a new title is moved to
            // its new place in the alphabetical order later, without sorting all again.
            std::optional<QCollatorSortKey> key;
            const bool titleKept = candidate && oldItems.at(qsizetype(*candidate)).title == item.title;
            if (titleKept)
                key = std::move(old[*candidate].titleKey);
            entry.fill(item, m_hasSearchText ? &m_searchText : nullptr);
            if (titleKept)
                entry.titleKey = std::move(key);
            else
                retitled.push_back(static_cast<size_t>(i));
        }
        if (candidate) {
            newPlaces[*candidate] = i;
            if (qsizetype(*candidate) < lastKept)
                keptInOrder = false;
            lastKept = qsizetype(*candidate);
            if (oldDate != item.createdAt)
                redated.push_back(static_cast<size_t>(i));
            next = *candidate + 1;
        } else {
            redated.push_back(static_cast<size_t>(i));
        }
        entry.createdAt = item.createdAt;
        entry.isFavorite = item.isFavorite;
    }
    m_items = items;
    if (keptInOrder) {
        keepOrders(newPlaces, redated);
        auto &alphabetical = m_orders[static_cast<int>(SortOrder::alphabetical)];
        if (alphabetical) {
            std::vector<size_t> pending;
            pending.reserve(m_retitled.size() + retitled.size());
            for (size_t r : m_retitled) {
                if (r < newPlaces.size() && newPlaces[r] >= 0)
                    pending.push_back(size_t(newPlaces[r]));
            }
            pending.insert(pending.end(), retitled.begin(), retitled.end());
            if (manyChanges(pending.size())) {
                alphabetical.reset();
                m_retitled.clear();
            } else {
                // The fiches to move are taken out of the order now; moveRetitled merges them back.
                *alphabetical = keptInPlace(*alphabetical, newPlaces, pending, m_entries.size());
                m_retitled = std::move(pending);
            }
        } else {
            m_retitled.clear();
        }
    } else {
        for (auto &o : m_orders)
            o.reset();
        m_retitled.clear();
    }
    m_lastNeedle.reset();
    m_lastMatches.clear();
}

namespace
{

// The user's locale at full strength, case-sensitive, digits as characters.
QCollator titleCollator(const QLocale &locale)
{
    QCollator collator { locale };
    collator.setCaseSensitivity(Qt::CaseSensitive);
    collator.setNumericMode(false);
    collator.setIgnorePunctuation(false);
    return collator;
}

} // namespace

void FilterCache::fillTitleKeys(const QCollator &collator)
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].titleKey)
            m_entries[i].titleKey = collator.sortKey(m_items.at(qsizetype(i)).title);
    }
}

void FilterCache::moveRetitled(std::vector<qsizetype> &sorted, const QLocale &locale)
{
    std::vector<bool> moved(m_entries.size(), false);
    std::vector<qsizetype> pending;
    for (size_t i : m_retitled) {
        if (i < moved.size() && !moved[i]) {
            moved[i] = true;
            pending.push_back(static_cast<qsizetype>(i));
        }
    }
    m_retitled.clear();
    const QCollator collator = titleCollator(locale);
    fillTitleKeys(collator);
    // The stable sort orders by title, then by place in the list: the same order results from
    // taking the moved fiches out and merging them back, sorted by that rule.
    const auto before = [this](qsizetype a, qsizetype b) {
        const int c = m_entries[size_t(a)].titleKey->compare(*m_entries[size_t(b)].titleKey);
        return c < 0 || (c == 0 && a < b);
    };
    std::erase_if(sorted, [&moved](qsizetype i) { return moved[size_t(i)]; });
    std::sort(pending.begin(), pending.end(), before);
    std::vector<qsizetype> merged(sorted.size() + pending.size());
    std::merge(sorted.begin(), sorted.end(), pending.begin(), pending.end(), merged.begin(), before);
    sorted = std::move(merged);
}

bool FilterCache::manyChanges(size_t changed) const
{
    return changed > 64 && changed * 16 > m_entries.size();
}

void FilterCache::keepOrders(const std::vector<qsizetype> &newPlaces, const std::vector<size_t> &redated)
{
    for (const SortOrder sortOrder : { SortOrder::recentFirst, SortOrder::oldFirst }) {
        auto &slot = m_orders[static_cast<int>(sortOrder)];
        if (!slot)
            continue;
        // Past many changes, the next use sorts anew (or a worker prepares the orders again).
        if (manyChanges(redated.size())) {
            slot.reset();
            continue;
        }
        const std::vector<qsizetype> sorted = keptInPlace(*slot, newPlaces, redated, m_entries.size());
        // The order of a stable sort by date: ties keep the list's order.
        const bool recentFirst = sortOrder == SortOrder::recentFirst;
        const auto before = [this, recentFirst](qsizetype a, qsizetype b) {
            const Timestamp &da = m_entries[size_t(a)].createdAt;
            const Timestamp &db = m_entries[size_t(b)].createdAt;
            if (da != db)
                return recentFirst ? db < da : da < db;
            return a < b;
        };
        std::vector<qsizetype> pending(redated.begin(), redated.end());
        std::sort(pending.begin(), pending.end(), before);
        std::vector<qsizetype> merged(sorted.size() + pending.size());
        std::merge(sorted.begin(), sorted.end(), pending.begin(), pending.end(), merged.begin(), before);
        *slot = std::move(merged);
    }
}

std::unique_ptr<FilterCache> FilterCache::prepared(const QList<LinkItem> &items, const QLocale &locale)
{
    auto cache = std::make_unique<FilterCache>();
    cache->m_hasSearchText = true;
    cache->sync(items);
    for (const SortOrder sortOrder : kAllSortOrders)
        cache->order(sortOrder, locale);
    return cache;
}

bool FilterCache::adopt(FilterCache &prepared)
{
    const bool sameList
        = m_items.size() == prepared.m_items.size() && m_items.constData() == prepared.m_items.constData();
    if (m_hasSearchText && !sameList)
        return false;
    std::swap(m_items, prepared.m_items);
    std::swap(m_entries, prepared.m_entries);
    std::swap(m_searchText, prepared.m_searchText);
    std::swap(m_hasSearchText, prepared.m_hasSearchText);
    for (int i = 0; i < 3; ++i)
        std::swap(m_orders[i], prepared.m_orders[i]);
    std::swap(m_collatorLocale, prepared.m_collatorLocale);
    std::swap(m_retitled, prepared.m_retitled);
    m_lastNeedle.reset();
    m_lastMatches.clear();
    prepared.clear();
    return true;
}

bool FilterCache::isPrepared() const
{
    // Retitled fiches are moved at the next alphabetical call: a merge, no new sort.
    if (!m_hasSearchText || m_collatorLocale != QLocale().name())
        return false;
    return std::all_of(std::begin(m_orders), std::end(m_orders), [](const auto &o) { return o.has_value(); });
}

const std::vector<qsizetype> &FilterCache::order(SortOrder sortOrder, const QLocale &locale)
{
    auto &slot = m_orders[static_cast<int>(sortOrder)];
    if (sortOrder == SortOrder::alphabetical && m_collatorLocale != locale.name()) {
        for (Entry &e : m_entries)
            e.titleKey.reset();
        slot.reset();
        m_retitled.clear();
        m_collatorLocale = locale.name();
    }
    if (sortOrder == SortOrder::alphabetical && slot && !m_retitled.empty())
        moveRetitled(*slot, locale);
    if (slot)
        return *slot;

    std::vector<qsizetype> positions(m_entries.size());
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<qsizetype>(i);
    // A stable sort of the whole list: any filtered subsequence of it is then the stable sort
    // of that subsequence, so no sorting is needed per keystroke.
    switch (sortOrder) {
    case SortOrder::recentFirst:
    case SortOrder::oldFirst: {
        // Sorting the dates beside the places, rather than places that point at the entries,
        // keeps the comparisons in cache; ties keep the list's order, as a stable sort does.
        std::vector<std::pair<Timestamp, qsizetype>> dated(m_entries.size());
        for (size_t i = 0; i < dated.size(); ++i)
            dated[i] = { m_entries[i].createdAt, qsizetype(i) };
        const bool recentFirst = sortOrder == SortOrder::recentFirst;
        std::sort(dated.begin(), dated.end(), [recentFirst](const auto &a, const auto &b) {
            if (a.first != b.first)
                return recentFirst ? a.first > b.first : a.first < b.first;
            return a.second < b.second;
        });
        for (size_t i = 0; i < dated.size(); ++i)
            positions[i] = dated[i].second;
        break;
    }
    case SortOrder::alphabetical: {
        const QCollator collator = titleCollator(locale);
        fillTitleKeys(collator);
        std::stable_sort(positions.begin(), positions.end(), [this](qsizetype a, qsizetype b) {
            return m_entries[size_t(a)].titleKey->compare(*m_entries[size_t(b)].titleKey) < 0;
        });
        break;
    }
    }
    slot = std::move(positions);
    return *slot;
}

void FilterCache::scanEntries(const std::string &pattern, size_t first, size_t last, std::vector<qsizetype> &out) const
{
    if (first >= last)
        return;
    // After a hit, go on from the next entry.
    const char *const text = m_searchText.data();
    const char *from = text + m_entries[first].textOffset;
    const char *const end = text + m_entries[last - 1].textOffset + m_entries[last - 1].textLength;
    size_t index = first;
    while (from < end && index < last) {
        const char *const hit = findBytes(from, size_t(end - from), pattern.data(), pattern.size());
        if (!hit)
            break;
        const size_t offset = size_t(hit - text);
        while (m_entries[index].textOffset + m_entries[index].textLength <= offset)
            ++index;
        out.push_back(static_cast<qsizetype>(index));
        from = text + m_entries[index].textOffset + m_entries[index].textLength;
        ++index;
    }
}

void FilterCache::searchPass(const QString &needle)
{
    // Built on the first search rather than with the list: a start-up shows the list unfiltered.
    if (!m_hasSearchText) {
        m_searchText.clear();
        for (size_t i = 0; i < m_entries.size(); ++i)
            m_entries[i].appendText(m_items.at(qsizetype(i)), m_searchText);
        m_hasSearchText = true;
    }
    std::vector<qsizetype> matches;
    if (needle.contains(QChar(u'\0'))) {
        // The field separator itself: test the fields one by one.
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const LinkItem &item = m_items.at(qsizetype(i));
            if (searchForm(item.title).contains(needle) || searchForm(item.path).contains(needle)
                || (item.notes && searchForm(notesPlainText(*item.notes)).contains(needle)))
                matches.push_back(static_cast<qsizetype>(i));
        }
        m_lastNeedle.reset();
        m_lastMatches = std::move(matches);
        return;
    }

    std::string pattern;
    Utf8::append(pattern, needle);
    const char *text = m_searchText.data();
    // Text that contains the new needle also contains any part of it, so while the user
    // extends the search only the previous matches need a look.
    // (When most items matched, one scan of everything is quicker than item by item.)
    if (m_lastNeedle && needle.contains(*m_lastNeedle) && m_lastMatches.size() < m_entries.size() / 4) {
        for (qsizetype i : m_lastMatches) {
            const Entry &e = m_entries[static_cast<size_t>(i)];
            if (findBytes(text + e.textOffset, e.textLength, pattern.data(), pattern.size()))
                matches.push_back(i);
        }
    } else {
        // One scan of the whole text. A big list is cut into runs of whole entries scanned on
        // a few threads; joined in order, their matches are what one scan finds (a match holds
        // no NUL, so it never spans two entries).
        const size_t n = m_entries.size();
        const size_t parts = n < 16384 ? 1 : 4;
        std::vector<std::vector<qsizetype>> found(parts);
        Parallel::forEachBlock(qsizetype(parts), [&](qsizetype part) {
            scanEntries(pattern, size_t(part) * n / parts, size_t(part + 1) * n / parts, found[size_t(part)]);
        });
        for (const std::vector<qsizetype> &partMatches : found)
            matches.insert(matches.end(), partMatches.begin(), partMatches.end());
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

    // The pickers choose days: from the start of the "Du" day to the end of the "Au" day, local time.
    Timestamp from;
    Timestamp until; // the start of the day after "Au", not included
    if (state.dateFilterEnabled) {
        from = Timestamp::fromDateTime(state.dateFrom.toDateTime().toLocalTime().date().startOfDay());
        until = Timestamp::fromDateTime(state.dateTo.toDateTime().toLocalTime().date().addDays(1).startOfDay());
    }
    const bool allCategories = state.selectedCategory == allCategoriesChoice();
    const QString category = state.selectedCategory.normalized(QString::NormalizationForm_C);
    for (size_t i = 0; i < n; ++i) {
        if (!passes[i])
            continue;
        const Entry &e = m_entries[i];
        const bool ok = (allCategories || e.category == category) && (!state.showFavoritesOnly || e.isFavorite)
            && (!state.dateFilterEnabled || (from <= e.createdAt && e.createdAt < until));
        if (!ok)
            passes[i] = 0;
    }

    const std::vector<qsizetype> &sorted = order(resolvedSortOrder(state.sortOrderRawValue), QLocale());
    result.reserve(static_cast<qsizetype>(n));
    for (qsizetype i : sorted) {
        if (passes[static_cast<size_t>(i)])
            result.append(i);
    }
    return result;
}

QList<LinkItem> filteredItems(const QList<LinkItem> &items, const FilterState &state)
{
    FilterCache cache;
    const QList<qsizetype> positions = cache.filteredPositions(items, state);
    QList<LinkItem> result;
    result.reserve(positions.size());
    for (qsizetype i : positions)
        result.append(items.at(i));
    return result;
}
