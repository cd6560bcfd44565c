#pragma once

#include "platform/ui/ActionListView.h"

// The history's list. Its rows are drawn, so the link of each is no widget: a screen reader
// finds it as the row's own action, "Afficher dans le gestionnaire de fichiers", beside the
// row's text.
class BackupHistoryList final : public ActionListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupHistoryList)

public:
    using ActionListView::ActionListView;

    // Asks for the file of `row` to be shown in the file manager.
    void revealRow(int row);

    QStringList rowActions(const QModelIndex &index) const override;
    void triggerRowAction(const QModelIndex &index, const QString &action) override;

signals:
    void revealRequested(const QString &path);
};
