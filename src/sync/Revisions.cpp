/*
 * Works on flat lists of marks: each revision carries its own ancestors, so no other revision is
 * looked up. The lineages of the parents are merged into the next revision's list, and later
 * questions about descent are answered by matching ids in such lists.
 */
#include "sync/Revisions.h"

#include <QSet>

#include <algorithm>

namespace
{

bool newerFirst(const RevisionMark &a, const RevisionMark &b)
{
    if (a.generation != b.generation)
        return a.generation > b.generation;
    // Saves made side by side can share a generation; without the id, which of them survives the
    // cut in following() could depend on parent order.
    return a.id < b.id;
}

// The revision itself and its ancestors, newest first.
QList<RevisionMark> lineage(const Revision &revision)
{
    QList<RevisionMark> marks;
    marks.reserve(revision.ancestors.size() + 1);
    marks.append(revision.mark);
    marks.append(revision.ancestors);
    return marks;
}

} // namespace

Revision Revisions::following(const QList<Revision> &parents, const std::optional<QUuid> &id)
{
    Revision next;
    next.mark.id = id.value_or(QUuid::createUuid());
    QList<RevisionMark> marks;
    QSet<QUuid> seen;
    for (const Revision &parent : parents) {
        next.mark.generation = std::max(next.mark.generation, parent.mark.generation);
        for (const RevisionMark &mark : lineage(parent)) {
            // Parents with common history list the same saves; duplicates would use up places
            // under the cap.
            if (!seen.contains(mark.id)) {
                seen.insert(mark.id);
                marks.append(mark);
            }
        }
    }
    // Parents at generations 4 and 7 give 8.
    ++next.mark.generation;
    std::sort(marks.begin(), marks.end(), newerFirst);
    // Cut only after sorting, so the oldest go: two full, disjoint lineages make 130 marks and
    // lose 66.
    if (marks.size() > kMaxAncestors)
        marks.resize(kMaxAncestors);
    next.ancestors = std::move(marks);
    return next;
}

// False may also mean that `earlier` was cut from the list.
bool Revisions::includes(const Revision &later, const QUuid &earlier)
{
    if (later.mark.id == earlier)
        return true;
    return std::any_of(
        later.ancestors.cbegin(), later.ancestors.cend(), [&](const RevisionMark &mark) { return mark.id == earlier; });
}

QList<QUuid> Revisions::shared(const Revision &a, const Revision &b)
{
    QSet<QUuid> inB;
    for (const RevisionMark &mark : lineage(b))
        inB.insert(mark.id);
    QList<RevisionMark> both;
    for (const RevisionMark &mark : lineage(a)) {
        if (inB.contains(mark.id))
            both.append(mark);
    }
    std::sort(both.begin(), both.end(), newerFirst);
    QList<QUuid> ids;
    ids.reserve(both.size());
    for (const RevisionMark &mark : std::as_const(both))
        ids.append(mark.id);
    return ids;
}
