/*
 * Keeps, by fiche id, the problem lines the checks found, beside a copy of the fiche.
 * setFindings() fills the marks group by group, and refresh() runs on the store's itemsChanged to
 * drop those whose fiche no longer equals its copy. Both, like clear(), tell listeners through
 * changed().
 */
#include "health/HealthMarks.h"

#include "records/LinkStore.h"

HealthMarks::HealthMarks(const LinkStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    connect(&store, &LinkStore::itemsChanged, this, &HealthMarks::refresh);
}

QStringList HealthMarks::problems(const QUuid &id) const
{
    QStringList lines;
    const auto it = m_marks.constFind(id);
    if (it == m_marks.cend())
        return lines;
    for (const auto &[group, text] : it->problems)
        lines.append(text);
    return lines;
}

namespace
{

QString problemText(const Health::Finding &finding)
{
    using Health::Group;
    switch (finding.group) {
    case Group::missingTarget:
        return QStringLiteral("Cible introuvable : %1").arg(finding.path);
    case Group::missingCopy:
        return QStringLiteral("Pièce jointe manquante : %1").arg(finding.path);
    case Group::duplicate:
        return QStringLiteral("Doublon : %1").arg(finding.path);
    case Group::unknownCategory:
        return QStringLiteral("Catégorie inconnue : %1").arg(finding.category);
    case Group::deadLink:
        return finding.detail.isEmpty() ? QStringLiteral("Lien mort")
                                        : QStringLiteral("Lien mort : %1").arg(finding.detail);
    // No fiche names such a file, so the text stays empty and setFindings() passes the finding
    // over.
    case Group::unattachedCopy:
        break;
    }
    return {};
}

} // namespace

void HealthMarks::setFindings(const QList<Health::Finding> &findings, const QList<Health::Group> &groups)
{
    // Old problems of `groups` go first, even when `findings` is empty. A fiche with a missing
    // target and a dead link keeps the dead link when only the local groups are replaced. A mark
    // left without problems is erased, since isMarked() looks only at the key.
    for (auto it = m_marks.begin(); it != m_marks.end();) {
        it->problems.removeIf([&groups](const auto &problem) { return groups.contains(problem.first); });
        it = it->problems.isEmpty() ? m_marks.erase(it) : std::next(it);
    }
    for (const Health::Finding &finding : findings) {
        if (!groups.contains(finding.group))
            continue;
        const QString text = problemText(finding);
        if (text.isEmpty())
            continue;
        for (const QUuid &id : finding.itemIds) {
            // A fiche deleted since the check gets no mark.
            const LinkItem *item = m_store.item(id);
            if (!item)
                continue;
            Mark &mark = m_marks[id];
            mark.item = *item;
            mark.problems.append({ finding.group, text });
        }
    }
    emit changed();
}

void HealthMarks::clear()
{
    if (m_marks.isEmpty())
        return;
    m_marks.clear();
    emit changed();
}

void HealthMarks::refresh()
{
    bool any = false;
    for (auto it = m_marks.begin(); it != m_marks.end();) {
        const LinkItem *now = m_store.item(it.key());
        // Any difference in the fiche drops all its problems, whatever their group.
        if (now && *now == it->item) {
            ++it;
            continue;
        }
        it = m_marks.erase(it);
        any = true;
    }
    if (any)
        emit changed();
}
