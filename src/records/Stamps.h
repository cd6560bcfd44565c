#pragma once

#include "records/Records.h"

#include <QHash>
#include <QString>

#include <optional>

// The version stamps of fiches (VersionStamp), which let two machines that share a data file tell,
// without knowing what either remembers, whether a version of a fiche grew from another or was
// made beside it. Every change a store commits stamps the fiches it changed in the name of its
// machine (Collection::stampChanges): the machine's count becomes one more than the highest count
// the store knows of in any stamp (a clock that every machine's counts move forward), so that the
// highest count of a stamp names the machine that changed the fiche last, and a machine's counts
// grow with time.
namespace Stamps
{

// How long a deleted fiche's tombstone (and the attachment copies it kept) stays.
constexpr int kTombstoneDays = 90;

enum class Order { same, before, after, beside };

// How `a` stands to `b`: the same changes, grown from by `b` (before), grown from `b` (after), or
// neither (beside).
Order compare(const VersionStamp &a, const VersionStamp &b);
// Whether `later` holds every change `earlier` holds.
inline bool covers(const VersionStamp &later, const VersionStamp &earlier)
{
    const Order order = compare(later, earlier);
    return order == Order::same || order == Order::after;
}
// Every change of both.
VersionStamp joined(const VersionStamp &a, const VersionStamp &b);
// A new change by `machine` on top of `stamp`, counted after `*clock` (the highest count known),
// which it moves forward; without a clock, after the stamp's own highest count.
VersionStamp bumped(const VersionStamp &stamp, const QString &machine, qint64 *clock = nullptr);
// The highest count of these fiches' and tombstones' stamps.
qint64 highestCount(const QList<LinkItem> &items, const QList<Tombstone> &deleted);
// Whether `machine` made the last change of the version (or one of the last, made beside).
bool changedLastBy(const VersionStamp &stamp, const QString &machine);

// A fiche as a change found it: its version then (none for a fiche the change added, whose stamp
// starts empty) and where it stood in the list of fiches (-1 for none).
struct Before {
    std::optional<LinkItem> item;
    qsizetype at = -1;
    // For a fiche the changes took out: whether it goes to the trash, the way of a deletion, or
    // leaves nothing to bring back (undoing its addition).
    bool toTrash = true;

    VersionStamp stamp() const { return item ? item->stamp : VersionStamp {}; }
};
// The fiches changes touched since they were last stamped, each as the first of them found it.
using Changes = QHash<QUuid, Before>;
// Adds to `changes` the fiches whose content differs from `before` to `after`, those added and
// those removed; a fiche already there keeps what the earlier change found.
void addChanges(const QList<LinkItem> &before, const QList<LinkItem> &after, Changes *changes);
// Takes out of `deleted` the bare tombstones older than kTombstoneDays at `now` (one that still
// holds its fiche stays while the fiche is in the trash), adding their ids to
// `expired`; returns whether any went.
bool purge(QList<Tombstone> &deleted, Timestamp now, QList<QUuid> *expired);

// A new installation's id: short, random.
QString newMachineId();

} // namespace Stamps
