/*
 * Draws a history row by hand and turns a left click released on its link into a signal that
 * carries the row's path. One function, layout, places the blocks for painting, for the click test
 * and for callers of linkRect, so the drawn link and the place that reacts to it stay the same.
 * The row height comes from measures taken at construction and from one shared count of path
 * lines, not from the row's own data. The owner of the view therefore has to measure its paths
 * with pathLinesFor and pass the largest result to setPathLines.
 */
#include "backups/ui/BackupHistoryDelegate.h"

#include "backups/ui/BackupHistoryModel.h"
#include "platform/ui/PlatformWords.h"
#include "platform/ui/TextStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace
{

constexpr int kVerticalPadding = 4;
// Set between the four blocks, so three times in a row: the factor 3 in sizeHint has to match the
// steps in layout.
constexpr int kLineSpacing = 6;

QFont dateFont()
{
    return TextStyle::font(TextStyle::Style::headline);
}
QFont sizeFont()
{
    return TextStyle::font(TextStyle::Style::caption2);
}
QFont linkFont()
{
    QFont font = TextStyle::font(TextStyle::Style::subheadline);
    font.setUnderline(true);
    return font;
}

int lineHeight(const QFont &font)
{
    return QFontMetrics(font).height();
}

// How far apart path lines are set, and the room a row keeps for each: never less than the
// glyphs' height, whatever the font's leading.
int pathLineHeight()
{
    const QFontMetrics metrics(BackupHistoryDelegate::pathFont());
    return std::max(metrics.height(), metrics.lineSpacing());
}

int textWidth(int rowWidth)
{
    // At least 1, so a row narrower than its two margins still gives the text layout a positive
    // width: 10 - 2 * 6 = -2 becomes 1.
    return std::max(1, rowWidth - 2 * BackupHistoryDelegate::kHorizontalPadding);
}

// Breaks the path into lines `width` wide, one below the other; returns how many.
int layOutPath(QTextLayout &layout, int width)
{
    QTextOption option(Qt::AlignLeft);
    // After a separator or a space where it can, anywhere else when it must.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int step = pathLineHeight();
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        // createLine returns an invalid line once the whole text is laid out; this is the loop's
        // way out.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // Placed by the fixed step rather than by the line's own height, so n lines fill exactly
        // the n * pathStep that the row keeps for them. With a step of 16 the third line starts at
        // 32.
        line.setPosition(QPointF(0, lines * step));
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines);
}

} // namespace

BackupHistoryDelegate::Faces BackupHistoryDelegate::faces()
{
    Faces faces;
    faces.date = dateFont();
    faces.path = pathFont();
    faces.size = sizeFont();
    faces.link = linkFont();
    faces.dateHeight = lineHeight(faces.date);
    faces.pathStep = pathLineHeight();
    faces.sizeHeight = lineHeight(faces.size);
    faces.linkHeight = lineHeight(faces.link);
    faces.linkWidth = QFontMetrics(faces.link).horizontalAdvance(linkText()) + 2;
    return faces;
}

BackupHistoryDelegate::BackupHistoryDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QFont BackupHistoryDelegate::pathFont()
{
    return TextStyle::font(TextStyle::Style::caption);
}

QString BackupHistoryDelegate::linkText()
{
    return PlatformWords::revealInFileManager();
}

int BackupHistoryDelegate::pathLinesFor(const QString &path, int rowWidth)
{
    // Uses the same font, margins and layOutPath as paint, so the count agrees with what is drawn.
    // A row 300 wide leaves 300 - 2 * 6 = 288 for the text.
    const QFont font = pathFont();
    const int width = textWidth(rowWidth);
    // Most paths fit: no layout for them.
    if (QFontMetrics(font).horizontalAdvance(path) <= width)
        return 1;
    QTextLayout layout(path, font);
    return layOutPath(layout, width);
}

void BackupHistoryDelegate::setPathLines(int lines)
{
    lines = std::max(1, lines);
    // The owner may measure again at each resize; an unchanged count must not make the view lay
    // out its rows again.
    if (lines == m_pathLines)
        return;
    m_pathLines = lines;
    // Tells the view that the row height changed.
    emit sizeHintChanged(QModelIndex());
}

BackupHistoryDelegate::Lines BackupHistoryDelegate::layout(const QRect &rowRect) const
{
    const QRect inner = rowRect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    Lines lines;
    int y = inner.top();
    lines.date = QRect(inner.left(), y, inner.width(), m_faces.dateHeight);
    // QRect::bottom() is the last pixel row inside the rectangle, hence the + 1. A date block at y
    // 4 and 20 high has its bottom at 23, so the path starts at 23 + 1 + 6 = 30.
    y = lines.date.bottom() + 1 + kLineSpacing;
    lines.path = QRect(inner.left(), y, inner.width(), m_pathLines * m_faces.pathStep);
    y = lines.path.bottom() + 1 + kLineSpacing;
    lines.size = QRect(inner.left(), y, inner.width(), m_faces.sizeHeight);
    y = lines.size.bottom() + 1 + kLineSpacing;
    // As wide as its words, not as the row, so a click to the right of them does nothing; a narrow
    // row cuts it to the inner width.
    lines.link = QRect(inner.left(), y, std::min(m_faces.linkWidth, inner.width()), m_faces.linkHeight);
    return lines;
}

QRect BackupHistoryDelegate::linkRect(const QRect &rowRect) const
{
    return layout(rowRect).link;
}

// Adds up the blocks and gaps that layout sets out; the two have to change together. With heights
// of 20, 16, 14 and 18 and two path lines: 8 + 18 + 20 + 32 + 14 + 18 = 110.
QSize BackupHistoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row has the same height, so the view can lay out thousands of rows at once.
    const int height = 2 * kVerticalPadding + 3 * kLineSpacing + m_faces.dateHeight + m_pathLines * m_faces.pathStep
        + m_faces.sizeHeight + m_faces.linkHeight;
    // The view gives every row its full width; the path wraps to it when painted.
    Q_UNUSED(option);
    return QSize(1, height);
}

void BackupHistoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // initStyleOption has filled in the display text, which the model gives as the date. Left
    // there, the style would draw it a second time beneath the blocks; cleared, the style draws
    // just the row's background and state.
    base.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = selected ? palette.color(QPalette::HighlightedText) : TextStyle::secondary(palette);
    const QColor link = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Link);

    const Lines lines = layout(option.rect);
    painter->save();
    painter->setFont(m_faces.date);
    painter->setPen(primary);
    painter->drawText(
        lines.date, Qt::AlignLeft | Qt::AlignVCenter, index.data(BackupHistoryModel::DateTextRole).toString());

    // The full path, wrapped: the view keeps room for the longest one. Most paths fit on their
    // first line, which needs no layout of its own.
    painter->setFont(m_faces.path);
    // This pen also serves the size further down, which sets a font but no colour.
    painter->setPen(secondary);
    const QString pathText = index.data(BackupHistoryModel::PathRole).toString();
    // Measured with the painter's current font, so the path font has to be set before this test.
    if (painter->fontMetrics().horizontalAdvance(pathText) <= lines.path.width()) {
        painter->drawText(QRect(lines.path.topLeft(), QSize(lines.path.width(), m_faces.pathStep)),
            Qt::AlignLeft | Qt::AlignTop, pathText);
    } else {
        // The layout does not take the painter's font and needs its own; its colour does come from
        // the painter's pen.
        QTextLayout path(pathText, m_faces.path);
        layOutPath(path, lines.path.width());
        path.draw(painter, lines.path.topLeft());
    }

    painter->setFont(m_faces.size);
    painter->drawText(
        lines.size, Qt::AlignLeft | Qt::AlignVCenter, index.data(BackupHistoryModel::SizeTextRole).toString());

    painter->setFont(m_faces.link);
    painter->setPen(link);
    painter->drawText(lines.link, Qt::AlignLeft | Qt::AlignVCenter, linkText());

    painter->setPen(palette.color(QPalette::Midlight));
    // On the last pixel row of the item, inside the bottom padding, so it crosses no text.
    painter->drawLine(option.rect.bottomLeft() + QPoint(kHorizontalPadding, 0),
        option.rect.bottomRight() - QPoint(kHorizontalPadding, 0));
    painter->restore();
}

bool BackupHistoryDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The mouse position and option.rect are both in the viewport's coordinates, so they
        // compare without conversion.
        if (mouse->button() == Qt::LeftButton && linkRect(option.rect).contains(mouse->position().toPoint())) {
            emit revealRequested(index.data(BackupHistoryModel::PathRole).toString());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
