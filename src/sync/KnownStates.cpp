/*
 * Stores a run of collection states as one whole list of fiches plus backward differences. Adding
 * a state turns the one that was newest into its difference from the newcomer, and a lookup finds
 * positions by revision, then replays differences from the newest end down to the oldest state
 * wanted. Every older state therefore depends on all the newer ones, and only the oldest can be
 * dropped without harming the rest.
 */
#include "sync/KnownStates.h"

#include "sync/CollectionMerge.h"

#include <algorithm>

void KnownStates::add(const QUuid &revision, const SavedData &state)
{
    // Null revisions skip the duplicate test, so each state without one gets its own entry.
    if (!revision.isNull()) {
        for (const Known &known : std::as_const(m_states)) {
            if (known.revision == revision)
                return;
        }
    }
    if (!m_states.isEmpty()) {
        // The newest until now keeps only what the new one changed.
        Known &previous = m_states.last();
        // A reference into the entry being reduced, so its items may be cleared only once the
        // changes are complete.
        const QList<LinkItem> &before = previous.items;
        QHash<QUuid, std::optional<LinkItem>> changes;
        // Most saves change a fiche or two in place: the two lists are walked side by side while
        // they hold the same fiches in the same order, and only the rest is looked up by id.
        qsizetype same = 0;
        const qsizetype common = std::min(before.size(), state.items.size());
        while (same < common && before[same].id == state.items[same].id) {
            if (!CollectionMerge::sameItem(before[same], state.items[same]))
                changes.insert(before[same].id, before[same]);
            ++same;
        }
        QHash<QUuid, const LinkItem *> inNew;
        inNew.reserve(state.items.size() - same);
        for (qsizetype i = same; i < state.items.size(); ++i)
            inNew.insert(state.items[i].id, &state.items[i]);
        // Each match is taken out of inNew, so what is left there afterwards exists only in the
        // new state.
        for (qsizetype i = same; i < before.size(); ++i) {
            const LinkItem *now = inNew.take(before[i].id);
            if (!now || !CollectionMerge::sameItem(*now, before[i]))
                changes.insert(before[i].id, before[i]);
        }
        // From A, B, C to A, edited B, D: the walk stops at C against D having kept the old B, C
        // is kept as missing from the new state, and D maps to nullopt, telling a rebuild to
        // remove it.
        for (auto it = inNew.cbegin(); it != inNew.cend(); ++it)
            changes.insert(it.key(), std::nullopt);
        previous.changes = std::move(changes);
        previous.items.clear();
    }
    // No other entry is rebuilt through the oldest, so it can go as it is.
    if (m_states.size() >= m_capacity)
        m_states.removeFirst();
    m_states.append({ revision, state.categories, state.lastBackupDate, state.items, {} });
}

qsizetype KnownStates::indexOf(const QUuid &revision) const
{
    for (qsizetype i = 0; i < m_states.size(); ++i) {
        if (m_states[i].revision == revision)
            return i;
    }
    return -1;
}

QList<SavedData> KnownStates::rebuild(const QList<qsizetype> &indices) const
{
    QList<SavedData> states(indices.size());
    // One past the end means that no state older than the newest is wanted.
    qsizetype oldest = m_states.size();
    for (qsizetype k = 0; k < indices.size(); ++k) {
        const Known &known = m_states[indices[k]];
        states[k].categories = known.categories;
        states[k].lastBackupDate = known.lastBackupDate;
        if (indices[k] == m_states.size() - 1)
            states[k].items = known.items;
        else
            oldest = std::min(oldest, indices[k]);
    }
    // Also covers an empty request, so last() below is never reached with no states held.
    if (oldest == m_states.size())
        return states;
    // One walk from the newest back to the oldest wanted, each older state's changes in turn.
    QHash<QUuid, LinkItem> items;
    const QList<LinkItem> &newest = m_states.last().items;
    items.reserve(newest.size());
    for (const LinkItem &item : newest)
        items.insert(item.id, item);
    // With four states and indices 0 and 2 wanted, the walk applies the changes of 2, copies that
    // state out, then goes on through 1 to 0.
    for (qsizetype i = m_states.size() - 2; i >= oldest; --i) {
        for (auto it = m_states[i].changes.cbegin(); it != m_states[i].changes.cend(); ++it) {
            if (it.value())
                items.insert(it.key(), *it.value());
            else
                items.remove(it.key());
        }
        for (qsizetype k = 0; k < indices.size(); ++k) {
            if (indices[k] != i)
                continue;
            states[k].items.reserve(items.size());
            for (const LinkItem &item : std::as_const(items))
                states[k].items.append(item);
        }
    }
    return states;
}

std::optional<SavedData> KnownStates::find(const QList<QUuid> &revisions) const
{
    for (const QUuid &id : revisions) {
        const qsizetype index = indexOf(id);
        if (index >= 0)
            return rebuild({ index }).constFirst();
    }
    return std::nullopt;
}

QList<SavedData> KnownStates::findEach(const QList<QUuid> &revisions, qsizetype most) const
{
    QList<qsizetype> indices;
    for (const QUuid &id : revisions) {
        if (indices.size() >= most)
            break;
        const qsizetype index = indexOf(id);
        // A revision listed twice yields one state, and unknown ones do not use up the limit.
        if (index >= 0 && !indices.contains(index))
            indices.append(index);
    }
    return rebuild(indices);
}
