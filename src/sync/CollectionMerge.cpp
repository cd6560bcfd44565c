#include "sync/CollectionMerge.h"

#include "records/Stamps.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace
{

// Fiches, or tombstones, by id.
template <typename T> QHash<QUuid, const T *> indexOf(const QList<T> &list)
{
    QHash<QUuid, const T *> index;
    index.reserve(list.size());
    for (const T &entry : list)
        index.insert(entry.id, &entry);
    return index;
}

using Index = QHash<QUuid, const LinkItem *>;
using Tombstones = QHash<QUuid, const Tombstone *>;

bool sameVersion(const LinkItem *a, const LinkItem *b)
{
    if (!a || !b)
        return a == b;
    return CollectionMerge::sameItem(*a, *b);
}

// Every field the merge compares, in one text: the name of the conflict copy's id.
QByteArray versionText(const LinkItem &item)
{
    QByteArray text;
    const auto add = [&text](const QString &field) {
        text += field.toUtf8();
        text += '\0';
    };
    add(item.title);
    add(item.path);
    add(item.category);
    add(item.notes ? QStringLiteral("1") + *item.notes : QStringLiteral("0"));
    add(QString::number(item.createdAt.referenceSeconds(), 'g', 17));
    add(item.isFavorite ? QStringLiteral("1") : QStringLiteral("0"));
    add(linkKindText(item.kind));
    for (const Attachment &attachment : item.attachments) {
        add(uuidText(attachment.id));
        add(attachment.fileName);
    }
    return text;
}

LinkItem conflictCopy(const LinkItem &theirs)
{
    LinkItem copy = theirs;
    copy.id = QUuid::createUuidV5(theirs.id, versionText(theirs));
    copy.title = CollectionMerge::conflictTitle(theirs.title);
    return copy;
}

const QString kConflictSuffix = CollectionMerge::conflictTitle(QString());

// The highest count of a stamp and the machine that gave it (the greatest name among those that
// gave it): a version grown from another always counts higher, as every change counts past every
// count its machine knew.
std::pair<qint64, QString> lastCount(const VersionStamp &stamp)
{
    std::pair<qint64, QString> last { 0, QString() };
    for (auto it = stamp.cbegin(); it != stamp.cend(); ++it) {
        if (it.value() > last.first || (it.value() == last.first && it.key() > last.second))
            last = { it.value(), it.key() };
    }
    return last;
}

// Which of two versions made beside each other stays under the fiche's id: the later by their
// stamps' counts, then by the machine that counted it, then the one whose fields come first in
// byte order. As a version grown from another also counts later, the version kept under an id is
// the latest of all that met, in whatever order they met.
bool keptBefore(const LinkItem &a, const LinkItem &b)
{
    const auto lastA = lastCount(a.stamp);
    const auto lastB = lastCount(b.stamp);
    if (lastA != lastB)
        return lastA > lastB;
    return versionText(a) < versionText(b);
}

// The conflict copies each side holds, found by the fiche they were made from: a copy's id
// follows from that fiche's id and the version copied, whose date of creation is the copy's.
// Looked for among the fiches whose versions differ only, and only when some fiche's title is
// that of a copy.
class CopiesOfFiches
{
public:
    CopiesOfFiches(const QList<LinkItem> &ours, const QList<LinkItem> &theirs,
        const QHash<QUuid, const LinkItem *> &inOurs, const QHash<QUuid, const LinkItem *> &inTheirs,
        const QHash<QUuid, const Tombstone *> &goneOurs, const QHash<QUuid, const Tombstone *> &goneTheirs)
    {
        QHash<double, QList<const LinkItem *>> byCreation;
        for (const QList<LinkItem> *side : { &ours, &theirs }) {
            for (const LinkItem &item : *side) {
                if (item.title.endsWith(kConflictSuffix))
                    byCreation[item.createdAt.referenceSeconds()].append(&item);
            }
        }
        if (byCreation.isEmpty())
            return;
        const auto findFor = [&](const QUuid &id, const LinkItem *version) {
            const auto candidates = byCreation.constFind(version->createdAt.referenceSeconds());
            if (candidates == byCreation.cend())
                return;
            for (const LinkItem *copy : *candidates) {
                LinkItem original = *copy;
                original.title.chop(kConflictSuffix.size());
                if (QUuid::createUuidV5(id, versionText(original)) != copy->id)
                    continue;
                QList<Copy> &found = m_copies[id];
                if (std::none_of(found.cbegin(), found.cend(), [&](const Copy &c) { return c.id == copy->id; }))
                    found.append({ copy->id, inOurs.value(copy->id), inTheirs.value(copy->id),
                        goneOurs.contains(copy->id) || goneTheirs.contains(copy->id) });
            }
        };
        // A fiche whose two versions differ, or that one side holds and the other deleted.
        const auto look = [&](const QUuid &id, const LinkItem *o, const LinkItem *t) {
            if (o && t && o->stamp == t->stamp)
                return;
            for (const LinkItem *version : { o, t }) {
                if (version)
                    findFor(id, version);
            }
        };
        for (const LinkItem &item : ours) {
            const LinkItem *t = inTheirs.value(item.id);
            if (t || goneTheirs.contains(item.id))
                look(item.id, &item, t);
        }
        for (const LinkItem &item : theirs) {
            if (!inOurs.contains(item.id) && goneOurs.contains(item.id))
                look(item.id, nullptr, &item);
        }
    }

    struct Copy {
        QUuid id;
        const LinkItem *ours;
        const LinkItem *theirs;
        bool deleted;
    };
    QList<Copy> of(const QUuid &id) const { return m_copies.value(id); }
    const QHash<QUuid, QList<Copy>> &all() const { return m_copies; }

private:
    QHash<QUuid, QList<Copy>> m_copies;
};

QStringList mergeCategories(
    const QStringList &base, const QStringList &ours, const QStringList &theirs, const QList<LinkItem> &items)
{
    const QSet<QString> inBase(base.cbegin(), base.cend());
    const QSet<QString> inOurs(ours.cbegin(), ours.cend());
    const QSet<QString> inTheirs(theirs.cbegin(), theirs.cend());
    QSet<QString> used;
    for (const LinkItem &item : items)
        used.insert(item.category);
    // Kept unless one side deleted it and the other left it as it was, or still in use.
    const auto kept = [&](const QString &name, bool onOtherSide) {
        return onOtherSide || !inBase.contains(name) || used.contains(name);
    };
    QStringList merged;
    QSet<QString> taken;
    for (const QString &name : ours) {
        if (!taken.contains(name) && kept(name, inTheirs.contains(name))) {
            merged.append(name);
            taken.insert(name);
        }
    }
    for (const QString &name : theirs) {
        if (!taken.contains(name) && kept(name, inOurs.contains(name))) {
            merged.append(name);
            taken.insert(name);
        }
    }
    // A fiche of one side can name a category the other side deleted; it stays listed.
    for (const LinkItem &item : items) {
        if (!taken.contains(item.category) && inBase.contains(item.category)) {
            merged.append(item.category);
            taken.insert(item.category);
        }
    }
    return merged;
}

} // namespace

bool CollectionMerge::sameState(const SavedData &a, const SavedData &b)
{
    if (a.items.size() != b.items.size() || a.lastBackupDate != b.lastBackupDate
        || a.deleted.size() != b.deleted.size())
        return false;
    const QSet<QString> categoriesA(a.categories.cbegin(), a.categories.cend());
    const QSet<QString> categoriesB(b.categories.cbegin(), b.categories.cend());
    if (categoriesA != categoriesB)
        return false;
    const Index inB = indexOf(b.items);
    for (const LinkItem &item : a.items) {
        const LinkItem *other = inB.value(item.id);
        if (!other || !sameItem(item, *other) || item.stamp != other->stamp)
            return false;
    }
    QHash<QUuid, const Tombstone *> tombstonesB;
    for (const Tombstone &t : b.deleted)
        tombstonesB.insert(t.id, &t);
    for (const Tombstone &t : a.deleted) {
        const Tombstone *other = tombstonesB.value(t.id);
        if (!other || *other != t)
            return false;
    }
    return true;
}

qsizetype CollectionMerge::changedItems(const SavedData &a, const SavedData &b)
{
    const Index inB = indexOf(b.items);
    qsizetype count = 0;
    qsizetype shared = 0;
    for (const LinkItem &item : a.items) {
        const LinkItem *other = inB.value(item.id);
        if (other)
            ++shared;
        if (!sameVersion(&item, other))
            ++count;
    }
    // The fiches of b that a does not hold.
    return count + b.items.size() - shared;
}

QString CollectionMerge::conflictTitle(const QString &title)
{
    return title + QStringLiteral(" (conflit)");
}

namespace
{

// What both sides' tombstones of one id make: the changes of both, the later date, and the fiche
// in the trash only while both still hold it, so that a fiche deleted for good on one machine
// (or past its time there) leaves the trash of every machine.
Tombstone joinedTombstone(const Tombstone *a, const Tombstone *b)
{
    if (!a)
        return *b;
    if (!b)
        return *a;
    const Tombstone *later = b->at > a->at ? b : a;
    Tombstone joined = *later;
    joined.stamp = Stamps::joined(a->stamp, b->stamp);
    if (!a->item || !b->item)
        joined.item.reset();
    return joined;
}

} // namespace

CollectionMerge::Result CollectionMerge::merge(
    const SavedData &ours, const SavedData &theirs, const QStringList &baseCategories)
{
    const Index inOurs = indexOf(ours.items);
    const Index inTheirs = indexOf(theirs.items);
    const Tombstones goneOurs = indexOf(ours.deleted);
    const Tombstones goneTheirs = indexOf(theirs.deleted);

    Result result;
    QList<LinkItem> &merged = result.data.items;
    merged.reserve(std::max(ours.items.size(), theirs.items.size()));
    QList<Tombstone> &deleted = result.data.deleted;
    QSet<QUuid> placed;
    placed.reserve(merged.capacity());
    QList<LinkItem> copies;

    // A conflict copy that one side made of a version the other side has since grown from (or
    // deleted), never knowing the copy, goes: the other side's version carries that one on, as it
    // would have had the versions met in another order. A copy held on both sides, or changed since
    // it was made, stays.
    const CopiesOfFiches copiesOf(ours.items, theirs.items, inOurs, inTheirs, goneOurs, goneTheirs);
    QSet<QUuid> outgrown;
    for (auto it = copiesOf.all().cbegin(); it != copiesOf.all().cend(); ++it) {
        for (const CopiesOfFiches::Copy &copy : *it) {
            if (copy.deleted || (copy.ours && copy.theirs))
                continue;
            const LinkItem *other = copy.ours ? inTheirs.value(it.key()) : inOurs.value(it.key());
            const Tombstone *gone = copy.ours ? goneTheirs.value(it.key()) : goneOurs.value(it.key());
            const VersionStamp &held = (copy.ours ? copy.ours : copy.theirs)->stamp;
            if ((other && Stamps::compare(other->stamp, held) == Stamps::Order::after)
                || (!other && gone && Stamps::compare(gone->stamp, held) == Stamps::Order::after))
                outgrown.insert(copy.id);
        }
    }
    // Whether a copy of the fiche already holds this version, or one grown from it.
    const auto alreadyCopied = [&](const QUuid &id, const LinkItem &version) {
        const QList<CopiesOfFiches::Copy> found = copiesOf.of(id);
        return std::any_of(found.cbegin(), found.cend(), [&](const CopiesOfFiches::Copy &copy) {
            if (copy.deleted || outgrown.contains(copy.id))
                return false;
            for (const LinkItem *held : { copy.ours, copy.theirs }) {
                if (held && Stamps::covers(held->stamp, version.stamp))
                    return true;
            }
            return false;
        });
    };

    // A copy of the very version kept under the fiche's id, unchanged since it was made (as when
    // a version set aside comes back beside the deletion of the one kept), says nothing the fiche
    // does not: it goes.
    QSet<QUuid> redundant;
    const auto keep = [&](const LinkItem &kept) {
        if (!copiesOf.all().contains(kept.id)) {
            merged.append(kept);
            return;
        }
        for (const CopiesOfFiches::Copy &copy : copiesOf.of(kept.id)) {
            if (copy.deleted)
                continue;
            const auto sameAsKept = [&](const LinkItem *held) {
                if (!held)
                    return true;
                LinkItem original = *held;
                original.title.chop(kConflictSuffix.size());
                original.id = kept.id;
                return held->stamp == kept.stamp && sameItem(original, kept);
            };
            if (sameAsKept(copy.ours) && sameAsKept(copy.theirs))
                redundant.insert(copy.id);
        }
        merged.append(kept);
    };

    // One fiche held by one side, against what the other side holds of it: a tombstone or nothing.
    const auto againstDeletion = [&](const LinkItem &held, const Tombstone *own, const Tombstone *other) {
        const Tombstone *gone = other ? other : own;
        if (!gone) {
            merged.append(held);
            return;
        }
        const Tombstone tombstone = joinedTombstone(own, other);
        if (Stamps::covers(tombstone.stamp, held.stamp)) {
            deleted.append(tombstone);
            return;
        }
        // A version set aside as a conflict copy, whose copy was deleted since, went with it.
        const QUuid copy = QUuid::createUuidV5(held.id, versionText(held));
        if (goneOurs.contains(copy) || goneTheirs.contains(copy)) {
            deleted.append({ tombstone.id, Stamps::joined(tombstone.stamp, held.stamp), tombstone.at });
            return;
        }
        // Changed beside the deletion, or brought back after it: kept as it is, and the deletion
        // goes. Its stamp is left alone, so that an edit made meanwhile on a machine that never
        // saw the deletion still follows from it.
        keep(held);
    };

    const auto resolve = [&](const QUuid &id) {
        const LinkItem *o = inOurs.value(id);
        const LinkItem *t = inTheirs.value(id);
        if (o && t) {
            const Stamps::Order order = Stamps::compare(o->stamp, t->stamp);
            const bool same = sameItem(*o, *t);
            if (order == Stamps::Order::after || (same && order == Stamps::Order::same)) {
                keep(*o);
            } else if (order == Stamps::Order::before) {
                keep(*t);
            } else {
                LinkItem kept = *o;
                if (same) {
                    // The same change made on both sides.
                    kept.stamp = Stamps::joined(o->stamp, t->stamp);
                } else {
                    // Made beside each other: the same choice on every machine. Each version
                    // keeps its own stamp, so that a later edit of the one kept, made where it was
                    // made, follows from it and is no conflict.
                    const bool oursKept = keptBefore(*o, *t);
                    const LinkItem &other = oursKept ? *t : *o;
                    if (!alreadyCopied(id, other))
                        copies.append(conflictCopy(other));
                    kept = oursKept ? *o : *t;
                }
                keep(kept);
            }
            return;
        }
        if (o)
            againstDeletion(*o, goneOurs.value(id), goneTheirs.value(id));
        else
            againstDeletion(*t, goneTheirs.value(id), goneOurs.value(id));
    };

    for (const QList<LinkItem> *side : { &ours.items, &theirs.items }) {
        for (const LinkItem &item : *side) {
            if (!placed.contains(item.id)) {
                placed.insert(item.id);
                if (!outgrown.contains(item.id))
                    resolve(item.id);
            }
        }
    }
    for (const LinkItem &copy : std::as_const(copies)) {
        if (placed.contains(copy.id))
            continue; // made by an earlier merge of the same versions
        // Made by an earlier merge and deleted since: the id follows from the version, which the
        // deletion saw, whatever stamps the versions carry now.
        if (goneOurs.contains(copy.id) || goneTheirs.contains(copy.id))
            continue;
        placed.insert(copy.id);
        merged.append(copy);
        ++result.conflicts;
    }
    if (!redundant.isEmpty())
        merged.removeIf([&](const LinkItem &item) { return redundant.contains(item.id); });
    // The tombstones of fiches neither side holds.
    for (const QList<Tombstone> *side : { &ours.deleted, &theirs.deleted }) {
        for (const Tombstone &t : *side) {
            if (placed.contains(t.id))
                continue;
            placed.insert(t.id);
            deleted.append(joinedTombstone(goneOurs.value(t.id), goneTheirs.value(t.id)));
        }
    }
    result.data.categories = mergeCategories(baseCategories, ours.categories, theirs.categories, merged);
    result.data.lastBackupDate = std::max(ours.lastBackupDate, theirs.lastBackupDate);
    return result;
}

CollectionMerge::Result CollectionMerge::mergeUnstamped(
    const Unstamped &how, const SavedData &ours, const SavedData &theirs)
{
    const SavedData &base = how.base;
    const QString &machine = how.machine;
    const Index inBase = indexOf(base.items);
    const Index inOurs = indexOf(ours.items);
    const Index inTheirs = indexOf(theirs.items);
    const Tombstones goneOurs = indexOf(ours.deleted);

    Result result;
    QList<LinkItem> &merged = result.data.items;
    merged.reserve(std::max(ours.items.size(), theirs.items.size()));
    QSet<QUuid> placed;
    QSet<QUuid> back;
    QList<LinkItem> copies;
    const auto copyOf = [&](const LinkItem &theirsVersion) {
        LinkItem copy = conflictCopy(theirsVersion);
        copy.stamp = Stamps::bumped({}, machine, how.clock);
        copies.append(std::move(copy));
    };
    // Their version taken, as a change of this machine's.
    const auto taken = [&](const LinkItem &theirsVersion, const VersionStamp &earlier) {
        LinkItem item = theirsVersion;
        item.stamp = Stamps::bumped(Stamps::joined(earlier, theirsVersion.stamp), machine, how.clock);
        merged.append(std::move(item));
    };

    const auto resolve = [&](const QUuid &id) {
        const LinkItem *o = inOurs.value(id);
        const LinkItem *t = inTheirs.value(id);
        const LinkItem *b = inBase.value(id);
        if (o && t && sameItem(*o, *t)) {
            merged.append(*o);
            return;
        }
        if (o && Stamps::changedLastBy(o->stamp, machine) && o->stamp.value(machine) > how.seenUpTo) {
            // Changed here since: a file without stamps may have been built before that.
            merged.append(*o);
            if (t && (!b || !sameItem(*t, *b)))
                copyOf(*t);
            return;
        }
        if (o && t) {
            if (b && sameItem(*t, *b)) {
                merged.append(*o);
            } else if (b && sameItem(*o, *b)) {
                taken(*t, o->stamp);
            } else {
                merged.append(*o);
                copyOf(*t);
            }
            return;
        }
        if (o) {
            // Deleted there, unless it was changed here.
            if (b && sameItem(*o, *b))
                result.data.deleted.append({ id, Stamps::bumped(o->stamp, machine, how.clock), how.now, *o });
            else
                merged.append(*o);
            return;
        }
        // Only theirs: new there, or changed there while deleted here. Gone here unchanged there.
        if (b && sameItem(*t, *b))
            return;
        const Tombstone *gone = goneOurs.value(id);
        taken(*t, gone ? gone->stamp : VersionStamp {});
        back.insert(id);
    };

    for (const QList<LinkItem> *side : { &ours.items, &theirs.items }) {
        for (const LinkItem &item : *side) {
            if (!placed.contains(item.id)) {
                placed.insert(item.id);
                resolve(item.id);
            }
        }
    }
    for (const LinkItem &copy : std::as_const(copies)) {
        // Made before, and kept or deleted here since.
        if (placed.contains(copy.id) || goneOurs.contains(copy.id))
            continue;
        placed.insert(copy.id);
        merged.append(copy);
        ++result.conflicts;
    }
    for (const Tombstone &t : ours.deleted) {
        if (!back.contains(t.id))
            result.data.deleted.append(t);
    }
    result.data.categories = mergeCategories(base.categories, ours.categories, theirs.categories, merged);
    result.data.lastBackupDate = std::max(ours.lastBackupDate, theirs.lastBackupDate);
    return result;
}
