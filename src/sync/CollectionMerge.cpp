#include "sync/CollectionMerge.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace
{

using Index = QHash<QUuid, const LinkItem *>;

Index indexOf(const QList<LinkItem> &items)
{
    Index index;
    index.reserve(items.size());
    for (const LinkItem &item : items)
        index.insert(item.id, &item);
    return index;
}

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

bool CollectionMerge::sameItem(const LinkItem &a, const LinkItem &b)
{
    if (a.id != b.id || a.title != b.title || a.path != b.path || a.category != b.category || a.notes != b.notes
        || a.createdAt != b.createdAt || a.isFavorite != b.isFavorite || a.kind != b.kind
        || a.attachments.size() != b.attachments.size())
        return false;
    for (qsizetype i = 0; i < a.attachments.size(); ++i) {
        if (a.attachments[i].id != b.attachments[i].id || a.attachments[i].fileName != b.attachments[i].fileName)
            return false;
    }
    return true;
}

bool CollectionMerge::sameState(const SavedData &a, const SavedData &b)
{
    if (a.items.size() != b.items.size() || a.lastBackupDate != b.lastBackupDate)
        return false;
    const QSet<QString> categoriesA(a.categories.cbegin(), a.categories.cend());
    const QSet<QString> categoriesB(b.categories.cbegin(), b.categories.cend());
    if (categoriesA != categoriesB)
        return false;
    const Index inB = indexOf(b.items);
    for (const LinkItem &item : a.items) {
        if (!sameVersion(&item, inB.value(item.id)))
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

CollectionMerge::Result CollectionMerge::merge(const SavedData &base, const SavedData &ours, const SavedData &theirs)
{
    return merge(QList<SavedData> { base }, ours, theirs);
}

CollectionMerge::Result CollectionMerge::merge(
    const QList<SavedData> &bases, const SavedData &ours, const SavedData &theirs)
{
    QList<Index> inBases;
    inBases.reserve(bases.size());
    for (const SavedData &base : bases)
        inBases.append(indexOf(base.items));
    const Index inOurs = indexOf(ours.items);
    const Index inTheirs = indexOf(theirs.items);

    Result result;
    QList<LinkItem> &merged = result.data.items;
    merged.reserve(std::max(ours.items.size(), theirs.items.size()));
    QSet<QUuid> placed;
    QList<LinkItem> copies;

    // What one id becomes; nullptr when it goes. A side left a fiche as it was when its version
    // is one a common state held, or when it lacks a fiche no common state held.
    const auto resolve = [&](const QUuid &id) -> const LinkItem * {
        const LinkItem *o = inOurs.value(id);
        const LinkItem *t = inTheirs.value(id);
        if (sameVersion(o, t))
            return o;
        QVarLengthArray<const LinkItem *, 4> held;
        for (const Index &inBase : inBases) {
            if (const LinkItem *b = inBase.value(id))
                held.append(b);
        }
        const auto unchanged = [&](const LinkItem *version) {
            if (!version)
                return held.isEmpty();
            return std::any_of(held.cbegin(), held.cend(), [&](const LinkItem *b) { return sameVersion(version, b); });
        };
        const bool oursAsItWas = unchanged(o);
        const bool theirsAsItWas = unchanged(t);
        if (theirsAsItWas && !oursAsItWas)
            return o;
        if (oursAsItWas && !theirsAsItWas)
            return t;
        // Changed on both sides. A deletion against a change keeps the change.
        if (!o)
            return t;
        if (!t)
            return o;
        copies.append(conflictCopy(*t));
        ++result.conflicts;
        return o;
    };

    for (const LinkItem &item : ours.items) {
        if (placed.contains(item.id))
            continue;
        placed.insert(item.id);
        if (const LinkItem *kept = resolve(item.id)) {
            merged.append(*kept);
            if (!sameVersion(kept, &item))
                ++result.changedItems;
        } else {
            ++result.changedItems;
        }
    }
    for (const LinkItem &item : theirs.items) {
        if (placed.contains(item.id))
            continue;
        placed.insert(item.id);
        if (const LinkItem *kept = resolve(item.id)) {
            merged.append(*kept);
            ++result.changedItems;
        }
    }
    for (const LinkItem &copy : std::as_const(copies)) {
        if (placed.contains(copy.id)) {
            // Made by an earlier merge of the same versions.
            --result.conflicts;
            continue;
        }
        placed.insert(copy.id);
        merged.append(copy);
        ++result.changedItems;
    }

    QStringList baseCategories;
    for (const SavedData &base : bases)
        baseCategories.append(base.categories);
    result.data.categories = mergeCategories(baseCategories, ours.categories, theirs.categories, merged);
    result.data.lastBackupDate = std::max(ours.lastBackupDate, theirs.lastBackupDate);
    return result;
}
