#include "backups/ui/BackupHistoryDelegate.h"

#include "backups/ui/BackupHistoryModel.h"
#include "platform/ui/TextStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace
{

constexpr int kVerticalPadding = 4;
constexpr int kLineSpacing = 6;
constexpr int kHorizontalPadding = 6;

QFont dateFont()
{
    return TextStyle::font(TextStyle::Style::headline);
}
QFont pathFont()
{
    return TextStyle::font(TextStyle::Style::caption);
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

} // namespace

BackupHistoryDelegate::BackupHistoryDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QString BackupHistoryDelegate::linkText()
{
    return QStringLiteral("Afficher dans le Finder");
}

BackupHistoryDelegate::Lines BackupHistoryDelegate::layout(const QRect &rowRect) const
{
    const QRect inner = rowRect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    Lines lines;
    int y = inner.top();
    lines.date = QRect(inner.left(), y, inner.width(), lineHeight(dateFont()));
    y = lines.date.bottom() + 1 + kLineSpacing;
    lines.path = QRect(inner.left(), y, inner.width(), lineHeight(pathFont()));
    y = lines.path.bottom() + 1 + kLineSpacing;
    lines.size = QRect(inner.left(), y, inner.width(), lineHeight(sizeFont()));
    y = lines.size.bottom() + 1 + kLineSpacing;
    const int linkWidth = QFontMetrics(linkFont()).horizontalAdvance(linkText()) + 2;
    lines.link = QRect(inner.left(), y, std::min(linkWidth, inner.width()), lineHeight(linkFont()));
    return lines;
}

QRect BackupHistoryDelegate::linkRect(const QRect &rowRect) const
{
    return layout(rowRect).link;
}

QSize BackupHistoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row has the same height, so the view can lay out thousands of rows at once.
    const int height = 2 * kVerticalPadding + 3 * kLineSpacing + lineHeight(dateFont()) + lineHeight(pathFont())
        + lineHeight(sizeFont()) + lineHeight(linkFont());
    // The view gives every row its full width; the path is fitted to it when painted.
    Q_UNUSED(option);
    return QSize(1, height);
}

void BackupHistoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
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
    painter->setFont(dateFont());
    painter->setPen(primary);
    painter->drawText(
        lines.date, Qt::AlignLeft | Qt::AlignVCenter, index.data(BackupHistoryModel::DateTextRole).toString());

    // The full path; a path wider than the row loses its middle, and the tooltip shows it whole.
    painter->setFont(pathFont());
    painter->setPen(secondary);
    const QString path = index.data(BackupHistoryModel::PathRole).toString();
    painter->drawText(lines.path, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(pathFont()).elidedText(path, Qt::ElideMiddle, lines.path.width()));

    painter->setFont(sizeFont());
    painter->drawText(
        lines.size, Qt::AlignLeft | Qt::AlignVCenter, index.data(BackupHistoryModel::SizeTextRole).toString());

    painter->setFont(linkFont());
    painter->setPen(link);
    painter->drawText(lines.link, Qt::AlignLeft | Qt::AlignVCenter, linkText());

    painter->setPen(palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.bottomLeft() + QPoint(kHorizontalPadding, 0),
        option.rect.bottomRight() - QPoint(kHorizontalPadding, 0));
    painter->restore();
}

bool BackupHistoryDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && linkRect(option.rect).contains(mouse->position().toPoint())) {
            emit revealRequested(index.data(BackupHistoryModel::PathRole).toString());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
