#pragma once

#include "mainwindow/DroppedLink.h"
#include "platform/ui/ActionListView.h"

// The list of fiches: a click on a row's star toggles its favourite without selecting the
// row, and so does the row's accessible toggle action (the row reads as checked when it is a
// favourite); the Delete key and the context menu's "Supprimer" ask to delete the selected rows. A
// link or a file dropped on it from another program is offered as a new fiche.
class ItemListView final : public ActionListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ItemListView)

public:
    explicit ItemListView(QWidget *parent = nullptr);

    // Text drawn in the empty list (how to begin); empty for none. It is no row of the list:
    // assistive technologies read it as the list's description while the list is empty.
    void setEmptyHint(const QString &hint);
    QString emptyHint() const { return m_emptyHint; }
    // Whether the hint is drawn now: one is set and the list has no row.
    bool showsEmptyHint() const;

    QStringList rowActions(const QModelIndex &index) const override;
    void triggerRowAction(const QModelIndex &index, const QString &action) override;

signals:
    void starClicked(const QModelIndex &index);
    void deleteRequested(const QList<int> &rows);
    void linkDropped(const DroppedLink::Draft &draft);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void reset() override;

private:
    // Selects the current row when nothing is selected; whether it did.
    bool selectUnselectedCurrent();
    QModelIndex starAt(const QPoint &pos) const;
    void requestDeletion();
    void refreshDescription();
    QPersistentModelIndex m_pressedStar;
    QString m_emptyHint;
};
