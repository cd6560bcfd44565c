#pragma once

#include <QListView>

// The list of fiches: a click on a row's star toggles its favourite without selecting the
// row; the Delete key asks to delete the selected rows.
class ItemListView final : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ItemListView)

public:
    explicit ItemListView(QWidget *parent = nullptr);

signals:
    void starClicked(const QModelIndex &index);
    void deleteRequested(const QList<int> &rows);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QModelIndex starAt(const QPoint &pos) const;
    QPersistentModelIndex m_pressedStar;
};
