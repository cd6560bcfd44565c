/*
 * Builds the trash list in one pass over the tombstones, merging those with the same reason and
 * date, then sorts it by date.
 */
#include "records/TrashEntries.h"

#include <QHash>

#include <algorithm>

QList<TrashEntry> trashEntries(const QList<Tombstone> &deleted)
{
    QList<TrashEntry> entries;
    // The group of each (reason, date).
    QHash<QPair<QString, double>, qsizetype> groups;
    for (const Tombstone &tombstone : deleted) {
        if (!tombstone.item)
            continue;
        if (tombstone.reason.isEmpty()) {
            entries.append({ { tombstone.id }, tombstone.item->title, tombstone.at, tombstone.machine, {} });
            continue;
        }
        const QPair<QString, double> key { tombstone.reason, tombstone.at.referenceSeconds() };
        const auto found = groups.constFind(key);
        if (found != groups.cend()) {
            entries[*found].ids.append(tombstone.id);
            continue;
        }
        // The index is taken before the append that fills it, and unlike a pointer it outlives a
        // reallocation of the list.
        groups.insert(key, entries.size());
        entries.append({ { tombstone.id }, tombstone.reason, tombstone.at, tombstone.machine, tombstone.reason });
    }
    // Stable, so entries of one date keep the order of their tombstones.
    std::stable_sort(
        entries.begin(), entries.end(), [](const TrashEntry &a, const TrashEntry &b) { return a.at > b.at; });
    return entries;
}
