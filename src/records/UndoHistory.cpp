/*
 * Keeps two bounded lists of steps, one to undo and one to redo, and computes what taking a step
 * back gives. stepOf turns a collection's pending changes into a step with the state before and
 * after, and labelOf words it for the user. goBack sets such a step against the present lists and
 * returns new ones, with the attachments and fiches that leave; it changes neither its arguments
 * nor the history. A fiche or category changed since the step keeps its newer state.
 */
#include "records/UndoHistory.h"

#include "platform/Paths.h"
#include "records/Collection.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace
{

// Drops from the front, where the oldest steps are.
template <typename List> void keepLast(List &list, qsizetype count)
{
    if (list.size() > count)
        list.remove(0, list.size() - count);
}

QString copyName(const Attachment &attachment)
{
    return Paths::lastPathComponent(attachment.filePath);
}

} // namespace

QString quotedName(const QString &name)
{
    return QStringLiteral("« %1 »").arg(name);
}

// A new step empties the redo list. pushUndo leaves that list alone, so a step can be put back on
// the undo list without losing the others to redo.
void UndoHistory::add(UndoStep step)
{
    m_redo.clear();
    pushUndo(std::move(step));
}

void UndoHistory::pushUndo(UndoStep step)
{
    m_undo.append(std::move(step));
    keepLast(m_undo, kMaxSteps);
}

void UndoHistory::pushRedo(UndoStep step)
{
    m_redo.append(std::move(step));
    keepLast(m_redo, kMaxSteps);
}

UndoStep UndoHistory::stepOf(QString label, const Collection &collection)
{
    UndoStep step;
    step.label = std::move(label);
    const Stamps::Changes &changes = collection.changes();
    const QList<LinkItem> &items = collection.items();
    step.fiches.reserve(changes.size());
    for (auto change = changes.cbegin(); change != changes.cend(); ++change) {
        UndoStep::Fiche fiche;
        fiche.id = change.key();
        fiche.before = change.value().item;
        fiche.beforeAt = change.value().at;
        fiche.removedToTrash = change.value().toTrash;
        if (const LinkItem *now = collection.item(fiche.id)) {
            // The subtraction gives an index only if item() points into the very list that items
            // refers to.
            fiche.afterAt = now - items.constData();
            fiche.after = *now;
        }
        // Added and removed again within the same changes: there is nothing to take back.
        if (!fiche.before && !fiche.after)
            continue;
        // Changed and then changed back. A fiche that merely moved is dropped here too, since
        // sameContent does not look at positions.
        if (fiche.before && fiche.after && sameContent(*fiche.before, *fiche.after))
            continue;
        step.fiches.append(std::move(fiche));
    }
    // In the order of the list before: what a look at the step shows first is its first fiche.
    std::sort(step.fiches.begin(), step.fiches.end(), [](const UndoStep::Fiche &a, const UndoStep::Fiche &b) {
        // Added fiches have -1 as beforeAt, so they come first, ordered among themselves by
        // afterAt.
        return std::pair(a.beforeAt, a.afterAt) < std::pair(b.beforeAt, b.afterAt);
    });
    const std::optional<QStringList> &categoriesBefore = collection.categoriesBefore();
    // Both category lists are set together; goBack relies on this when it reads categoriesAfter
    // after testing only categoriesBefore.
    if (categoriesBefore && *categoriesBefore != collection.categories()) {
        step.categoriesBefore = *categoriesBefore;
        step.categoriesAfter = collection.categories();
    }
    return step;
}

QString UndoHistory::labelOf(const UndoStep &step)
{
    if (step.fiches.size() == 1) {
        const UndoStep::Fiche &fiche = step.fiches.first();
        if (!fiche.before)
            return QStringLiteral("l’ajout de ") + quotedName(fiche.after->title);
        if (!fiche.after)
            return QStringLiteral("la suppression de ") + quotedName(fiche.before->title);
        return QStringLiteral("la modification de ") + quotedName(fiche.after->title);
    }
    if (step.fiches.isEmpty())
        return QStringLiteral("la modification des catégories");
    return QStringLiteral("la modification de %1 fiches").arg(step.fiches.size());
}

UndoHistory::Back UndoHistory::goBack(const UndoStep &step, const QList<LinkItem> &items, const QStringList &categories)
{
    Back back;
    QHash<QUuid, const UndoStep::Fiche *> touched;
    touched.reserve(step.fiches.size());
    for (const UndoStep::Fiche &fiche : step.fiches)
        touched.insert(fiche.id, &fiche);
    QHash<QUuid, qsizetype> now;
    now.reserve(touched.size());
    // Stops as soon as all touched fiches are found, which spares a walk through a long list.
    for (qsizetype i = 0; i < items.size() && now.size() < touched.size(); ++i) {
        if (touched.contains(items[i].id) && !now.contains(items[i].id))
            now.insert(items[i].id, i);
    }
    // Only the fiches as the step left them go back; any other version is newer than the step
    // knows, and stays.
    QSet<QUuid> going;
    going.reserve(touched.size());
    for (const UndoStep::Fiche &fiche : step.fiches) {
        const qsizetype at = now.value(fiche.id, -1);
        // Presence must match first, then content. For a fiche the step deleted, after is empty:
        // absent now means as left, while one that has come back since stays. When at is valid,
        // the first half has already shown that after holds a value. A new stamp or attachment
        // path alone does not count as a change.
        const bool asLeft = (at >= 0) == fiche.after.has_value() && (at < 0 || sameContent(items[at], *fiche.after));
        if (!asLeft) {
            back.left.append(fiche.id);
            continue;
        }
        going.insert(fiche.id);
        back.touched.append({ fiche.id, at >= 0 ? Stamps::Before { items[at], at } : Stamps::Before {} });
        // With no version before, going back removes the fiche, and nothing asks for it to be put
        // in the trash.
        if (!fiche.before && !fiche.backToTrash)
            back.forGood.append(fiche.id);
        if (at >= 0 && !items[at].attachments.isEmpty()) {
            QSet<QString> kept;
            if (fiche.before) {
                for (const Attachment &attachment : fiche.before->attachments)
                    kept.insert(copyName(attachment));
            }
            QList<Attachment> leaving;
            for (const Attachment &attachment : items[at].attachments) {
                // Compared by file name, because the folder part of a path may differ between
                // versions. A copy leaves when neither the version going back nor unattachedBefore
                // names it.
                if (!kept.contains(copyName(attachment)) && !step.unattachedBefore.contains(copyName(attachment)))
                    leaving.append(attachment);
            }
            if (!leaving.isEmpty())
                back.leaving.append({ fiche.id, std::move(leaving) });
        }
    }

    // A fiche goes back as it was, its copies where they are recorded now (the data folder may
    // have moved since, or another machine's version pointed them at this one's).
    const auto goingBack = [&](const UndoStep::Fiche &fiche) {
        LinkItem item = *fiche.before;
        const qsizetype at = now.value(fiche.id, -1);
        // No present version to take paths from, so those recorded in the step stay.
        if (at < 0)
            return item;
        for (Attachment &attachment : item.attachments) {
            for (const Attachment &current : items[at].attachments) {
                if (current.id == attachment.id)
                    attachment.filePath = current.filePath;
            }
        }
        return item;
    };
    if (!going.isEmpty()) {
        back.changed = true;
        back.items.reserve(items.size() + going.size());
        if (step.orderBefore) {
            QHash<QUuid, qsizetype> all;
            all.reserve(items.size());
            // Filled from the end, so the first fiche of a duplicate id wins.
            for (qsizetype i = items.size() - 1; i >= 0; --i)
                all.insert(items[i].id, i);
            QSet<QUuid> placed;
            placed.reserve(step.orderBefore->size());
            for (const QUuid &id : *step.orderBefore) {
                if (placed.contains(id))
                    continue;
                if (going.contains(id)) {
                    // A going fiche without a version before is one the step added: it is left out
                    // of the new list.
                    if (const UndoStep::Fiche *fiche = touched.value(id); fiche->before) {
                        back.items.append(goingBack(*fiche));
                        placed.insert(id);
                    }
                    continue;
                }
                if (const qsizetype at = all.value(id, -1); at >= 0) {
                    back.items.append(items[at]);
                    placed.insert(id);
                }
            }
            // Fiches the step does not know of (come from elsewhere since) stay, after the others.
            for (const LinkItem &item : items) {
                if (!placed.contains(item.id) && !going.contains(item.id)) {
                    back.items.append(item);
                    placed.insert(item.id);
                }
            }
        } else {
            // The others in their order, and the fiches that go back each at its place then.
            QList<const UndoStep::Fiche *> returning;
            for (const UndoStep::Fiche &fiche : step.fiches) {
                if (fiche.before && going.contains(fiche.id))
                    returning.append(&fiche);
            }
            // Ascending order is required: takeOthers only moves forward, so a smaller position
            // met later could no longer be reached.
            std::stable_sort(returning.begin(), returning.end(),
                [](const UndoStep::Fiche *a, const UndoStep::Fiche *b) { return a->beforeAt < b->beforeAt; });
            qsizetype next = 0;
            // Fills the result up to a position with fiches that are not going back. With [A, C]
            // now and B removed from position 1, it takes A, B is appended at 1, and the last call
            // adds C. If too few others remain, the returning fiche simply lands at the end.
            const auto takeOthers = [&](qsizetype upTo) {
                while (back.items.size() < upTo && next < items.size()) {
                    // The present version of a going fiche is skipped, or it would stand beside
                    // the one that returns.
                    if (!going.contains(items[next].id))
                        back.items.append(items[next]);
                    ++next;
                }
            };
            for (const UndoStep::Fiche *fiche : std::as_const(returning)) {
                takeOthers(fiche->beforeAt);
                back.items.append(goingBack(*fiche));
            }
            takeOthers(std::numeric_limits<qsizetype>::max());
        }
    }

    if (!back.changed)
        back.items = items;
    back.categories = categories;
    if (step.categoriesBefore) {
        // The comparison includes the order, so a list that was merely rearranged takes the other
        // branch.
        if (categories == *step.categoriesAfter) {
            back.categories = *step.categoriesBefore;
        } else {
            // Changed since (elsewhere): only what the step changed goes back.
            const QSet<QString> before(step.categoriesBefore->cbegin(), step.categoriesBefore->cend());
            const QSet<QString> after(step.categoriesAfter->cbegin(), step.categoriesAfter->cend());
            // With [A, B] before, [A, C] after and [A, C, D] now, C is removed and B appended,
            // giving [A, D, B] before the sort; D, unknown to the step, stays.
            back.categories.removeIf(
                [&](const QString &name) { return after.contains(name) && !before.contains(name); });
            for (const QString &name : *step.categoriesBefore) {
                if (!after.contains(name) && !back.categories.contains(name))
                    back.categories.append(name);
            }
            Collection::sortLocale(back.categories);
        }
        // Compared by value, so a step whose category changes were already taken back elsewhere
        // does not count as a change.
        back.changed = back.changed || back.categories != categories;
    }
    return back;
}
