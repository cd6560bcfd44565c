#pragma once

#include "backups/ui/BackupHistoryList.h"

#include <QDialog>

#include <memory>

class BackupHistoryDelegate;
class BackupHistoryModel;
class BackupService;
class QToolButton;
class Workspace;

// The sheet listing every recorded backup, newest first, each revealable in the file manager.
class BackupHistoryDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupHistoryDialog)

public:
    // Reveals go to `workspace`.
    BackupHistoryDialog(BackupService &backups, Workspace &workspace, QWidget *parent = nullptr);
    ~BackupHistoryDialog() override;

    BackupHistoryList *list() const { return m_list; }
    BackupHistoryModel *model() const { return m_model; }
    BackupHistoryDelegate *delegate() const { return m_delegate; }
    QToolButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reveal(const QString &path);
    void measurePaths();
    void fitPathsToWidth();
    void showRowMenu(const QModelIndex &index, const QPoint &globalPosition);

    BackupService &m_backups;
    Workspace &m_workspace;
    BackupHistoryModel *m_model = nullptr;
    BackupHistoryDelegate *m_delegate = nullptr;
    BackupHistoryList *m_list = nullptr;
    QToolButton *m_close = nullptr;
    // The advance of the longest path in the path font, measured when the history changes.
    int m_widestPath = 0;
};
