#include "desktopsearch/DesktopSearch.h"

#include "platform/Settings.h"

DesktopSearch::DesktopSearch(const QString &dataRoot)
    : m_dataRoot(dataRoot)
    , m_dataFile(DataFolder(dataRoot).dataFilePath())
{
}

void DesktopSearch::refresh()
{
    // A save replaces the file by a rename: another entry, another stamp.
    const DataFolder::FileStamp now = DataFolder::FileStamp::of(m_dataFile);
    if (m_stamp && m_stamp->sameEntry(now))
        return;
    DataFolder::Loaded loaded = DataFolder::readFile(m_dataFile);
    m_stamp = now;
    if (loaded.outcome == DataFolder::Loaded::Outcome::unreadable) {
        // Kept: the last version read serves until the file can be read again.
        m_error = loaded.error;
        m_stamp.reset();
        return;
    }
    m_error.clear();
    // The window's order, as the preference says; read with the file, not at every query.
    m_sortOrder = Settings::store().value(QString::fromLatin1(Settings::kSortOrder)).toString();
    m_items = std::move(loaded.data.items);
    m_byId.clear();
    m_byId.reserve(m_items.size());
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_byId.insert(uuidText(m_items.at(i).id), i);
}

QStringList DesktopSearch::search(const QStringList &terms)
{
    const QString text = terms.join(QLatin1Char(' '));
    if (text.trimmed().isEmpty())
        return {};
    refresh();
    // The window's filters but the search are off: no category, no favourites, no dates.
    FilterState filter;
    filter.sortOrderRawValue = m_sortOrder;
    filter.searchText = text;
    const QList<qsizetype> positions = m_cache.filteredPositions(m_items, filter);
    QStringList ids;
    const qsizetype count = std::min(positions.size(), kMaxResults);
    ids.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        ids.append(uuidText(m_items.at(positions.at(i)).id));
    return ids;
}

const LinkItem *DesktopSearch::item(const QString &id)
{
    // The desktop asks for the fiches of the answer it was just given: as read for it.
    if (!m_stamp)
        refresh();
    const auto it = m_byId.constFind(id);
    return it == m_byId.constEnd() ? nullptr : &m_items.at(*it);
}
