/*
 * Offers a row's drawn link as a named action and turns its use into a signal carrying the path,
 * for the owner to act on.
 */
#include "backups/ui/BackupHistoryList.h"

#include "backups/ui/BackupHistoryDelegate.h"
#include "backups/ui/BackupHistoryModel.h"

void BackupHistoryList::revealRow(int row)
{
    // Without a model or with a row out of range, nothing is emitted.
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return;
    emit revealRequested(model()->index(row, 0, rootIndex()).data(BackupHistoryModel::PathRole).toString());
}

QStringList BackupHistoryList::rowActions(const QModelIndex &index) const
{
    return index.isValid() ? QStringList { BackupHistoryDelegate::linkText() } : QStringList();
}

void BackupHistoryList::triggerRowAction(const QModelIndex &index, const QString &action)
{
    if (action == BackupHistoryDelegate::linkText())
        revealRow(index.row());
}
