#pragma once

#include <QFont>
#include <QStyledItemDelegate>

// Paints one history entry as four blocks (date, path, size, the link "Afficher dans le
// gestionnaire de fichiers", "…dans le Finder" on macOS) and turns a click on the link into
// revealRequested. Every row has the same height; the path wraps onto as many lines as
// setPathLines allows, which the view sets to what its longest path needs.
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

    static QFont pathFont();
    // How many lines `path` takes when wrapped in a row `rowWidth` wide.
    static int pathLinesFor(const QString &path, int rowWidth);
    int pathLines() const { return m_pathLines; }
    // Changes the room every row keeps for its path; the view lays its rows out again.
    void setPathLines(int lines);

    static QString linkText();

    // The row's margins left and right of its text.
    static constexpr int kHorizontalPadding = 6;

signals:
    void revealRequested(const QString &path);

private:
    struct Lines {
        QRect date, path, size, link;
    };
    Lines layout(const QRect &rowRect) const;

    // The fonts and their measures, the same for every row: taken once, not at every paint.
    struct Faces {
        QFont date, path, size, link;
        int dateHeight = 0, pathStep = 0, sizeHeight = 0, linkHeight = 0, linkWidth = 0;
    };
    static Faces faces();
    const Faces m_faces = faces();
    int m_pathLines = 1;
};
