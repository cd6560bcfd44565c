/*
 * Builds a two-level tree, group rows over finding rows, and keeps the findings themselves in a
 * parallel list per group. A group's enum value is both its row number and its place in
 * m_findings. Each finding row stores its place in that list under a private role; findingAt()
 * reads it back and removeFinding() keeps it in step. Row texts are made once, in setFindings(),
 * with the titles the store gives at that moment, while group titles are rewritten whenever their
 * count changes.
 */
#include "health/ui/HealthFindingsModel.h"

#include "records/LinkStore.h"

#include <QFileInfo>

namespace
{

constexpr int kFindingRole = Qt::UserRole + 1;

QString titleOf(const LinkStore &store, const QUuid &id)
{
    const LinkItem *item = store.item(id);
    return item ? QStringLiteral("« %1 »").arg(item->title) : QStringLiteral("(fiche supprimée)");
}

} // namespace

HealthFindingsModel::HealthFindingsModel(const LinkStore &store, QObject *parent)
    : QStandardItemModel(parent)
    , m_store(store)
    , m_findings(qsizetype(Health::kAllGroups.size()))
{
    setHorizontalHeaderLabels({ QStringLiteral("Problème") });
    // Rows are appended in the order of kAllGroups and then looked up by int(group), so that list
    // must hold the groups in the order of their values, from 0 without gaps.
    for (const Health::Group group : Health::kAllGroups) {
        auto *row = new QStandardItem;
        row->setEditable(false);
        row->setSelectable(false);
        appendRow(row);
        refreshTitle(group);
    }
}

QModelIndex HealthFindingsModel::groupIndex(Health::Group group) const
{
    return index(int(group), 0);
}

qsizetype HealthFindingsModel::count(Health::Group group) const
{
    return m_findings[int(group)].size();
}

void HealthFindingsModel::refreshTitle(Health::Group group)
{
    QString title = QStringLiteral("%1 (%2)").arg(Health::groupTitle(group)).arg(count(group));
    if (group == Health::Group::deadLink && !m_linksChecked)
        title = QStringLiteral("%1 (non vérifiés)").arg(Health::groupTitle(group));
    item(int(group))->setText(title);
    item(int(group))->setAccessibleText(title);
}

QString HealthFindingsModel::findingText(const Health::Finding &finding) const
{
    using Health::Group;
    const QString first = finding.itemIds.isEmpty() ? QString() : titleOf(m_store, finding.itemIds.first());
    switch (finding.group) {
    case Group::missingTarget:
        return QStringLiteral("%1 — %2").arg(first, finding.path);
    case Group::missingCopy:
        return QStringLiteral("%1 — %2").arg(first, QFileInfo(finding.path).fileName());
    case Group::unattachedCopy:
        return QFileInfo(finding.path).fileName();
    case Group::duplicate: {
        QStringList titles;
        for (const QUuid &id : finding.itemIds)
            titles.append(titleOf(m_store, id));
        return QStringLiteral("%1 — %2").arg(titles.join(QStringLiteral(", ")), finding.path);
    }
    case Group::unknownCategory:
        return finding.itemIds.size() == 1
            ? QStringLiteral("%1 — 1 fiche").arg(finding.category)
            : QStringLiteral("%1 — %2 fiches").arg(finding.category).arg(finding.itemIds.size());
    case Group::deadLink:
        return QStringLiteral("%1 — %2 (%3)").arg(first, finding.path, finding.detail);
    }
    return {};
}

void HealthFindingsModel::setFindings(const QList<Health::Finding> &findings, const QList<Health::Group> &groups)
{
    for (const Health::Group group : groups) {
        QStandardItem *parent = item(int(group));
        parent->removeRows(0, parent->rowCount());
        m_findings[int(group)].clear();
        // An empty result also counts as checked: the title then goes from "non vérifiés" to a
        // count of 0.
        if (group == Health::Group::deadLink)
            m_linksChecked = true;
    }
    for (const Health::Finding &finding : findings) {
        // The rows of other groups were not cleared above, so adding to them would mix old and new
        // findings.
        if (!groups.contains(finding.group))
            continue;
        QList<Health::Finding> &list = m_findings[int(finding.group)];
        auto *row = new QStandardItem(findingText(finding));
        row->setEditable(false);
        row->setToolTip(finding.path.isEmpty() ? row->text() : finding.path);
        // Set before the append, so the size is the place the finding is about to take: 0 for the
        // first.
        row->setData(int(list.size()), kFindingRole);
        list.append(finding);
        item(int(finding.group))->appendRow(row);
    }
    for (const Health::Group group : groups)
        refreshTitle(group);
}

std::optional<Health::Finding> HealthFindingsModel::findingAt(const QModelIndex &index) const
{
    // A group's row has no parent, which tells it from a finding's row.
    if (!index.isValid() || !index.parent().isValid())
        return std::nullopt;
    const int group = index.parent().row();
    const int position = index.data(kFindingRole).toInt();
    if (group < 0 || group >= m_findings.size() || position < 0 || position >= m_findings[group].size())
        return std::nullopt;
    return m_findings[group][position];
}

// Takes the finding out of the list and its row out of the tree, then renumbers: without place 1,
// the places 0, 1, 2, 3 become 0, 2, 3 and then 0, 1, 2. An index that findingAt() refuses changes
// nothing.
void HealthFindingsModel::removeFinding(const QModelIndex &index)
{
    if (!findingAt(index))
        return;
    const int group = index.parent().row();
    // Read before the row goes, since the index no longer describes it afterwards.
    const int position = index.data(kFindingRole).toInt();
    m_findings[group].removeAt(position);
    QStandardItem *parent = item(group);
    parent->removeRow(index.row());
    // The rows after it point one place earlier now.
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem *child = parent->child(row);
        const int at = child->data(kFindingRole).toInt();
        if (at > position)
            child->setData(at - 1, kFindingRole);
    }
    refreshTitle(Health::Group(group));
}
