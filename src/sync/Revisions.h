#pragma once

#include "records/Records.h"

// The revisions the store writes into its data file. Every save gets a fresh one that lists
// the saves it grew from: the store's previous one and any version it took in from elsewhere,
// with their own ancestors, newest first. Two machines sharing the file can then tell
// whether a version built on theirs (it lists their last save) or was made beside it, and
// which state both started from (the newest save both list).
namespace Revisions
{

// How many ancestors a revision lists: enough for a machine to be many saves behind the other.
constexpr qsizetype kMaxAncestors = 64;

// The revision of a save that follows these (the store's current one and those it took in
// since); a first one, without ancestors, when there are none. Its id is random unless given:
// two machines saving the same merge of the same versions give it the same one.
Revision following(const QList<Revision> &parents, const std::optional<QUuid> &id = std::nullopt);

// Whether `later` is the save `earlier` or grew from it.
bool includes(const Revision &later, const QUuid &earlier);

// The saves both grew from, themselves included, newest first (by generation, then id, the
// same order on every machine).
QList<QUuid> shared(const Revision &a, const Revision &b);

} // namespace Revisions
