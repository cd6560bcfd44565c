#pragma once

#include "records/Records.h"

// The three-way merge of two versions of a collection that grew apart from a common state, as
// when a sync engine carries the data file between machines. Fiches are told apart by id:
//   - a fiche added, deleted or changed on one side only is taken from that side;
//   - a fiche changed on one side and deleted on the other is kept, changed: nothing is lost;
//   - a fiche changed differently on both sides keeps our version, and theirs is added as a new
//     fiche titled "<titre> (conflit)" whose id follows from the fiche and that version, so
//     that two machines merging the same versions make the same copy, and a copy already
//     present is not made twice;
// The categories are merged as sets the same way, in our order, then in theirs; a category a
// merged fiche still uses stays. The last backup date is the later of the two.
// Attachments are compared by id and name, not by path: each machine records the copy at its
// own path (see LinkStore::adoptLocalCopies), which is no change to merge.
namespace CollectionMerge
{

struct Result {
    SavedData data;
    // Fiches of `ours` that the merge added, removed or changed.
    int changedItems = 0;
    // Conflict copies made.
    int conflicts = 0;
};

// `base` is the state both sides started from. An empty base (nothing in common is known, as
// for a sync engine's conflict copy) makes the merge a union: nothing is deleted.
Result merge(const SavedData &base, const SavedData &ours, const SavedData &theirs);
// The same from several common states, as when the two sides took in each other's versions at
// once: a fiche any of them held was seen by both sides (one that lacks it deleted it), and a
// version any of them held is no change.
Result merge(const QList<SavedData> &bases, const SavedData &ours, const SavedData &theirs);

// Whether two fiches are the same but for the paths at which their attachments are recorded.
bool sameItem(const LinkItem &a, const LinkItem &b);

// Whether two states hold the same fiches (as sameItem, in any order), the same categories in
// any order and the same last backup date.
bool sameState(const SavedData &a, const SavedData &b);

// How many fiches (by id, as sameItem) tell two states apart.
qsizetype changedItems(const SavedData &a, const SavedData &b);

// The title of the copy of a fiche changed on both sides.
QString conflictTitle(const QString &title);

} // namespace CollectionMerge
