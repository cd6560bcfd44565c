#pragma once

#include <QStyledItemDelegate>

// Paints one history entry as four lines (date, path, size, the link "Afficher dans le
// Finder") at a fixed height, and turns a click on the link into revealRequested.
class BackupHistoryDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupHistoryDelegate)

public:
    explicit BackupHistoryDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    // Where the link sits inside a row drawn in `rowRect`.
    QRect linkRect(const QRect &rowRect) const;

    static QString linkText();

signals:
    void revealRequested(const QString &path);

private:
    struct Lines {
        QRect date, path, size, link;
    };
    Lines layout(const QRect &rowRect) const;
};
