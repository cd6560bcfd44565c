/*
 * Compares, merges and advances version stamps, and collects which fiches a change touched. A
 * stamp is read as one count for each machine, a missing machine counting as zero, so compare and
 * joined work machine by machine. bumped puts a machine's count above the highest it can see,
 * which is what lets changedLastBy read the last author from the highest count. addChanges fills a
 * map in which the first state found for an id stays.
 */
#include "records/Stamps.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

// Walks both maps at once, which works because QMap iterates in key order: the smaller key is
// missing on the other side. {a: 3, b: 1} against {a: 2, c: 4} has both sides ahead somewhere, so
// the result is beside.
Stamps::Order Stamps::compare(const VersionStamp &a, const VersionStamp &b)
{
    bool aAhead = false;
    bool bAhead = false;
    auto i = a.cbegin();
    auto j = b.cbegin();
    while (i != a.cend() || j != b.cend()) {
        if (j == b.cend() || (i != a.cend() && i.key() < j.key())) {
            aAhead = aAhead || i.value() > 0;
            ++i;
        } else if (i == a.cend() || j.key() < i.key()) {
            bAhead = bAhead || j.value() > 0;
            ++j;
        } else {
            aAhead = aAhead || i.value() > j.value();
            bAhead = bAhead || j.value() > i.value();
            ++i;
            ++j;
        }
    }
    if (aAhead && bAhead)
        return Order::beside;
    if (aAhead)
        return Order::after;
    return bAhead ? Order::before : Order::same;
}

VersionStamp Stamps::joined(const VersionStamp &a, const VersionStamp &b)
{
    if (a.isEmpty() || a == b)
        return b;
    VersionStamp result = a;
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        // operator[] adds a missing machine with 0, so the count of b wins there.
        qint64 &count = result[it.key()];
        count = std::max(count, it.value());
    }
    return result;
}

// With stamp {a: 4, b: 7} and a clock at 9, a change by a gives {a: 10, b: 7} and moves the clock
// to 10. Without a clock, a gets 8.
VersionStamp Stamps::bumped(const VersionStamp &stamp, const QString &machine, qint64 *clock)
{
    qint64 highest = clock ? *clock : 0;
    for (const qint64 count : stamp)
        highest = std::max(highest, count);
    VersionStamp result = stamp;
    result.insert(machine, highest + 1);
    if (clock)
        *clock = highest + 1;
    return result;
}

qint64 Stamps::highestCount(const QList<LinkItem> &items, const QList<Tombstone> &deleted)
{
    qint64 highest = 0;
    for (const LinkItem &item : items) {
        for (const qint64 count : item.stamp)
            highest = std::max(highest, count);
    }
    for (const Tombstone &t : deleted) {
        for (const qint64 count : t.stamp)
            highest = std::max(highest, count);
    }
    return highest;
}

bool Stamps::changedLastBy(const VersionStamp &stamp, const QString &machine)
{
    const qint64 own = stamp.value(machine, 0);
    // The test for own > 0 is needed because all_of also holds for an empty stamp.
    return own > 0 && std::all_of(stamp.cbegin(), stamp.cend(), [own](qint64 count) { return count <= own; });
}

void Stamps::addChanges(const QList<LinkItem> &before, const QList<LinkItem> &after, Changes *changes)
{
    // Lists that still share their data are equal, so no fiche needs comparing.
    if (after.constData() == before.constData() && after.size() == before.size())
        return;
    const auto note = [changes](const QUuid &id, const std::optional<LinkItem> &item, qsizetype at) {
        if (!changes->contains(id))
            changes->insert(id, Before { item, at });
    };
    // A list changed in a few places keeps the others where they were: compared in place, the
    // ids looked up only when the order differs.
    const bool inPlace = after.size() == before.size()
        && std::equal(after.cbegin(), after.cend(), before.cbegin(),
            [](const LinkItem &a, const LinkItem &b) { return a.id == b.id; });
    if (inPlace) {
        for (qsizetype i = 0; i < after.size(); ++i) {
            if (!sameContent(after[i], before[i]))
                note(after[i].id, before[i], i);
        }
        return;
    }
    QHash<QUuid, qsizetype> earlier;
    earlier.reserve(before.size());
    // Filled from the end, so that for a duplicate id the first position wins.
    for (qsizetype i = before.size() - 1; i >= 0; --i)
        earlier.insert(before[i].id, i);
    QSet<QUuid> present;
    present.reserve(after.size());
    for (const LinkItem &item : after) {
        present.insert(item.id);
        const qsizetype at = earlier.value(item.id, -1);
        if (at < 0)
            note(item.id, std::nullopt, -1);
        else if (!sameContent(item, before[at]))
            note(item.id, before[at], at);
    }
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (!present.contains(before[i].id))
            note(before[i].id, before[i], i);
    }
}

bool Stamps::purge(QList<Tombstone> &deleted, Timestamp now, QList<QUuid> *expired)
{
    // Ninety days are 7,776,000 seconds; a tombstone exactly that old stays.
    const Timestamp oldest = now.addSeconds(-double(kTombstoneDays) * 24 * 3600);
    return deleted.removeIf([&](const Tombstone &t) {
        // A fiche kept in the trash for longer (see the preference) keeps its tombstone.
        if (t.at >= oldest || t.item)
            return false;
        if (expired)
            expired->append(t.id);
        return true;
    }) > 0;
}

QString Stamps::newMachineId()
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString id;
    for (int i = 0; i < 8; ++i)
        id += QLatin1Char(kDigits[QRandomGenerator::system()->bounded(36)]);
    return id;
}
