#pragma once

#include <QListView>

// The history's list. Its rows are drawn, so the link of each is no widget: a screen reader
// finds it as the row's own action, "Afficher dans le gestionnaire de fichiers", beside the
// row's text.
class BackupHistoryList final : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupHistoryList)

public:
    explicit BackupHistoryList(QWidget *parent = nullptr);

    // Asks for the file of `row` to be shown in the file manager.
    void revealRow(int row);

signals:
    void revealRequested(const QString &path);
};
