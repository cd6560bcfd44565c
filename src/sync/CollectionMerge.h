#pragma once

#include "records/Records.h"

// The merge of two versions of a collection, as when a sync engine carries the data file between
// machines. Fiches are told apart by id, and their versions by their stamps (see Stamps.h), which
// every change a store commits sets, so that no memory of a common state is needed:
//   - a version that grew from the other is taken, whichever side holds it;
//   - a fiche deleted on one side goes only when its tombstone covers the other side's version:
//     a fiche changed beside a deletion is kept, changed; nothing is lost;
//   - two versions made beside each other keep one under the fiche's id, the same on every
//     machine: the later by their stamps' counts (then by machine, then by content), and so the
//     latest of all the versions that met, in whatever order they met. The other is added as a
//     new fiche titled "<titre> (conflit)" whose id follows from the fiche and that version, so
//     that two machines merging the same versions make the same copy, and a copy already present
//     (or deleted since) is not made twice. Each keeps the stamp of its version;
//   - so that the copies too do not depend on the order in which versions meet, no copy is made
//     of a version that a copy already holds, or grew into; a copy that one side made of a
//     version the other side has since grown from (or deleted), unchanged and unknown there,
//     goes; so does an unchanged copy of the very version kept under the fiche's id; and a
//     version whose copy was deleted goes with it.
// A version written without stamps (mergeUnstamped) is merged from a common state instead.
// The categories are merged as sets from a common list, in our order, then in theirs; a category
// a merged fiche still uses stays. The last backup date is the later of the two.
// Attachments are compared by id and name, not by path: each machine records the copy at its
// own path (see LinkStore::adoptLocalCopies), which is no change to merge.
namespace CollectionMerge
{

struct Result {
    SavedData data;
    // Conflict copies made.
    int conflicts = 0;
};

// Two stamped versions. `baseCategories`: the categories both started from, as far as known.
Result merge(const SavedData &ours, const SavedData &theirs, const QStringList &baseCategories);

// How a version without stamps is taken in.
struct Unstamped {
    // The state it is taken to have grown from (empty: not known, a union).
    SavedData base;
    // This machine, and the count of its clock when it last took in a version written
    // elsewhere: its changes counted after that may be unknown to the writer.
    QString machine;
    qint64 seenUpTo = 0;
    // The store's clock, which what is taken from theirs is stamped after.
    qint64 *clock = nullptr;
    Timestamp now;
};
// `theirs` written without stamps (an older Vorn, another program, a hand edit). It never deletes
// a fiche, nor takes another version of it, that this machine changed last since it last saw a
// version written elsewhere: such a fiche keeps our version, and a version of theirs that differs
// from the base comes beside it as a conflict copy. Otherwise a fiche added, changed or deleted on
// one side only is taken from that side; changed on both, ours stays and theirs is copied. What
// it takes from theirs is stamped in this machine's name, and a deletion leaves a tombstone.
Result mergeUnstamped(const Unstamped &how, const SavedData &ours, const SavedData &theirs);

// Whether two fiches are the same but for the paths at which their attachments are recorded.
inline bool sameItem(const LinkItem &a, const LinkItem &b)
{
    return sameContent(a, b);
}

// Whether two states hold the same fiches (as sameItem, with the same stamps, in any order), the
// same tombstones, the same categories in any order and the same last backup date.
bool sameState(const SavedData &a, const SavedData &b);

// How many fiches (by id, as sameItem) tell two states apart.
qsizetype changedItems(const SavedData &a, const SavedData &b);

// The title of the copy of a fiche changed on both sides.
QString conflictTitle(const QString &title);

} // namespace CollectionMerge
