/*
 * Compares successive before and after states by fiche id and folds the differences into one net
 * entry per fiche. The index maps an id to its position in the list, so entries are never erased
 * one at a time: a cancelled one is blanked with a null id, which the readers skip. Two static
 * helpers work on deletions alone, without touching the accumulated entries.
 */
#include "sync/ReceivedChanges.h"

#include "sync/CollectionMerge.h"

#include <QSet>

namespace
{

bool isConflictCopy(const LinkItem &item)
{
    // The mark alone, from an empty title; the test relies on conflictTitle putting it at the end.
    static const QString suffix = CollectionMerge::conflictTitle(QString());
    return item.title.endsWith(suffix);
}

} // namespace

void ReceivedChanges::add(const SavedData &before, const SavedData &after)
{
    QHash<QUuid, const LinkItem *> held;
    held.reserve(before.items.size());
    for (const LinkItem &item : before.items)
        held.insert(item.id, &item);
    QSet<QUuid> kept;
    kept.reserve(after.items.size());
    for (const LinkItem &item : after.items) {
        kept.insert(item.id);
        const auto found = held.constFind(item.id);
        if (found == held.cend())
            note(item.id, item.title, isConflictCopy(item) ? Kind::conflict : Kind::added);
        else if (!CollectionMerge::sameItem(**found, item))
            note(item.id, item.title, Kind::changed);
    }
    // A deleted fiche is absent from the new state, so its title comes from the old one.
    for (const LinkItem &item : before.items) {
        if (!kept.contains(item.id))
            note(item.id, item.title, Kind::deleted);
    }
}

void ReceivedChanges::note(const QUuid &id, const QString &title, Kind kind)
{
    const auto found = m_index.constFind(id);
    if (found == m_index.cend()) {
        m_index.insert(id, m_fiches.size());
        m_fiches.append({ id, title, kind });
        return;
    }
    Fiche &fiche = m_fiches[*found];
    const Kind was = fiche.kind;
    // Dropping the id from the index lets the same fiche, if it returns, start a fresh entry.
    if (kind == Kind::deleted && (was == Kind::added || was == Kind::conflict)) {
        // Came and went: nothing to tell. Its place stays, empty, so that the index holds.
        fiche.kind = Kind::deleted;
        fiche.id = QUuid();
        m_index.remove(id);
        return;
    }
    fiche.title = title;
    // A fiche noted as added or conflict stays so through later edits, with only its title
    // updated; one changed and then deleted ends as deleted.
    if (was == Kind::deleted && kind != Kind::deleted)
        fiche.kind = Kind::changed; // back again, maybe changed
    else if (was == Kind::changed)
        fiche.kind = kind;
}

void ReceivedChanges::clear()
{
    m_index.clear();
    m_fiches.clear();
    m_restore = false;
}

qsizetype ReceivedChanges::count(Kind kind) const
{
    qsizetype n = 0;
    for (const Fiche &fiche : m_fiches) {
        // Blanked entries still carry the deleted kind, so without the id test they would count as
        // deletions.
        if (!fiche.id.isNull() && fiche.kind == kind)
            ++n;
    }
    return n;
}

QList<ReceivedChanges::Fiche> ReceivedChanges::fiches() const
{
    QList<Fiche> ordered;
    // One pass per kind groups the result in this order; within a kind, fiches keep the order in
    // which they were first noted.
    for (const Kind kind : { Kind::conflict, Kind::added, Kind::changed, Kind::deleted }) {
        for (const Fiche &fiche : m_fiches) {
            if (!fiche.id.isNull() && fiche.kind == kind)
                ordered.append(fiche);
        }
    }
    return ordered;
}

QList<LinkItem> ReceivedChanges::deletedBetween(const SavedData &before, const SavedData &after)
{
    QSet<QUuid> kept;
    kept.reserve(after.items.size());
    for (const LinkItem &item : after.items)
        kept.insert(item.id);
    QList<LinkItem> deleted;
    for (const LinkItem &item : before.items) {
        if (!kept.contains(item.id))
            deleted.append(item);
    }
    return deleted;
}

bool ReceivedChanges::unusualLoss(qsizetype deleted, qsizetype held)
{
    // Strictly more than 50, or strictly more than a tenth: 51 of 1000 is unusual and 50 of 1000
    // is not; 2 of 19 is, 2 of 20 is not. Multiplying avoids a division, so holding nothing needs
    // no special case.
    return deleted > 50 || deleted * 10 > held;
}
