#pragma once

#include "fulltext/FullTextSearcher.h"

#include <QFontMetrics>
#include <QStyledItemDelegate>

// Paints a row of the list: title, path and the first line of the notes' text (for a fiche found
// in its documents: the document's name and the excerpt, matched words in bold) on the left, the
// favourite star on the right; and the separator above the document matches. Every row has the same height so the list
// lays out 100,000 rows at once.
class ItemDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ItemDelegate)

public:
    explicit ItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The rows' check state is the star, which the list and the "Favori" command toggle: no
    // check box of the style's takes clicks or Space.
    bool editorEvent(QEvent *, QAbstractItemModel *, const QStyleOptionViewItem &, const QModelIndex &) override
    {
        return false;
    }

    // Where the star button of a row drawn in `rowRect` sits.
    static QRect starRect(const QRect &rowRect);
    // The text of one row's line as drawn: line breaks as spaces, elided to the width. Only a
    // prefix that can fill the width is laid out, so notes of hundreds of MB cost no more
    // than a short one.
    static QString singleLine(const QString &text, const QFontMetrics &metrics, int width);
    // The excerpt as a line of `width` shows it: when its first matched word would fall beyond
    // the line, the start gives way to an ellipsis so that the word stands in the middle.
    static Excerpt centredOnMatch(const Excerpt &excerpt, const QFontMetrics &metrics, int width);

private:
    static void paintSeparator(QPainter *painter, const QStyleOptionViewItem &option);
};
