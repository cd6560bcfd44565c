/*
 * Draws the rows of the fiche list by hand: a title, a path, a third line with notes or a document
 * excerpt, and a star on the right. The style supplies only the background panel, and separator
 * rows take a path of their own as section headings. Texts are first cut to a single line that
 * fits, and an excerpt is shifted so that its first match can be seen. The text's width is derived
 * from the star's box, so the two stay apart. Nothing is kept between calls except the tinted
 * stars, which live in Qt's shared pixmap cache.
 */
#include "mainwindow/ui/ItemDelegate.h"

#include "mainwindow/ui/ItemListModel.h"
#include "platform/ui/Icons.h"
#include "platform/ui/TextStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QtMath>

#include <algorithm>

namespace
{

constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 7;
constexpr int kLineSpacing = 2;
constexpr int kStarSize = 18;
// The star's box is larger than its picture: 28 against 18 leaves 5 pixels on each side.
constexpr int kStarHitSize = 28;

// The star symbol tinted yellow: the theme's icon when there is one, else our own outline.
void paintStar(QPainter *painter, const QRect &rect, bool filled, const QColor &yellow)
{
    // A pixmap made for a ratio of 2 has 36 pixels for an 18-pixel star, which keeps it sharp.
    // Without a device the ratio falls back to 1.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Every visible row draws one of the two stars: tint each once, not once per row.
    const QString key = QStringLiteral("vorn-star-%1-%2-%3x%4-%5")
                            .arg(QIcon::themeName())
                            .arg(filled ? 1 : 0)
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(yellow.rgba())
        + QLatin1Char('@') + QString::number(dpr);
    QPixmap pixmap;
    // The key holds all that the picture depends on: theme, filled or not, size, colour and pixel
    // ratio. A change in any of them misses the cache and makes a new entry.
    if (!QPixmapCache::find(key, &pixmap)) {
        const QIcon icon = Icons::symbol(filled ? QStringLiteral("star.fill") : QStringLiteral("star"));
        if (!icon.isNull())
            pixmap = icon.pixmap(rect.size(), dpr);
        if (!pixmap.isNull()) {
            QPainter tint(&pixmap);
            // SourceIn keeps the icon's transparency and replaces its colour, so the fill below
            // tints the shape and not the whole square.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pixmap.rect(), yellow);
            // Painting has to end before the pixmap is copied into the cache and drawn.
            tint.end();
            QPixmapCache::insert(key, pixmap);
        }
    }
    if (!pixmap.isNull()) {
        painter->drawPixmap(rect, pixmap);
        return;
    }
    // Reached when the theme gave no usable picture. This outline is not cached and is drawn anew
    // each time.
    QPainterPath path;
    const QPointF c = QRectF(rect).center();
    const qreal outer = rect.width() / 2.0;
    const qreal inner = outer * 0.45;
    // Ten points, 36 degrees apart, alternate between the tips and the notches. The y axis points
    // down, so -90 degrees puts the first tip at the top; an 18-pixel box gives radii of 9 and
    // 4.05.
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 == 0 ? outer : inner;
        const qreal a = qDegreesToRadians(-90.0 + i * 36.0);
        const QPointF p(c.x() + r * qCos(a), c.y() + r * qSin(a));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(yellow, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(filled ? QBrush(yellow) : Qt::NoBrush);
    painter->drawPath(path);
    painter->restore();
}

// A document match's third line: "name — … excerpt …", the matched words in bold, cut with an
// ellipsis at `width`.
void paintExcerptLine(QPainter *painter, const QRect &rect, const ItemListModel::DocumentRow &document,
    const QFont &font, const QColor &colour)
{
    QFont bold = font;
    bold.setBold(true);
    struct Run {
        QString text;
        bool bold;
    };
    QList<Run> runs { { document.documentName + QStringLiteral(" — "), false } };
    const int nameWidth = QFontMetrics(font).horizontalAdvance(runs.first().text);
    // Measured in bold, the font the match is drawn in, and within what the document's name leaves
    // of the line.
    const Excerpt excerpt
        = ItemDelegate::centredOnMatch(document.excerpt, QFontMetrics(bold), rect.width() - nameWidth);
    // Cuts the excerpt into plain and bold runs: "le plan vert" with a match at 3 of length 4
    // gives "le ", "plan" and " vert". The matches have to be in ascending order without overlap,
    // or the length passed to mid() would be negative.
    qsizetype at = 0;
    for (const auto &[start, length] : excerpt.matches) {
        runs.append({ excerpt.text.mid(at, start - at), false });
        runs.append({ excerpt.text.mid(start, length), true });
        at = start + length;
    }
    runs.append({ excerpt.text.mid(at), false });

    painter->setPen(colour);
    int x = rect.left();
    for (const Run &run : std::as_const(runs)) {
        // Empty runs come from a match at the very start or end, or from two matches that touch.
        if (run.text.isEmpty())
            continue;
        painter->setFont(run.bold ? bold : font);
        const QFontMetrics metrics(painter->font());
        // QRect::right() is the last pixel inside the rectangle, hence the 1 added to get the full
        // width.
        const int room = rect.right() + 1 - x;
        if (room <= 0)
            break;
        const QString shown = ItemDelegate::singleLine(run.text, metrics, room);
        painter->drawText(
            QRect(x, rect.top(), room, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shown);
        if (shown != run.text)
            break;
        x += metrics.horizontalAdvance(shown);
    }
}

} // namespace

ItemDelegate::ItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Drops text before the first match when that match would otherwise fall outside `width`. An
// excerpt without a match, or whose first match already fits, comes back unchanged; later matches
// do not affect the cut.
Excerpt ItemDelegate::centredOnMatch(const Excerpt &excerpt, const QFontMetrics &metrics, int width)
{
    if (excerpt.matches.isEmpty())
        return excerpt;
    const auto [start, length] = excerpt.matches.first();
    const int matchWidth = metrics.horizontalAdvance(excerpt.text.mid(start, length));
    if (metrics.horizontalAdvance(excerpt.text.left(start)) + matchWidth <= width)
        return excerpt;
    const QString ellipsis(QChar(0x2026));
    // Half of what the match leaves free goes before it: a width of 200 and a match of 40 leave
    // 80. A match wider than the line gets none.
    const int before = std::max(0, (width - matchWidth) / 2);
    qsizetype cut = start;
    // Steps back from the match one character at a time while the text, with the ellipsis counted
    // in, still fits the space before it.
    while (cut > 0 && metrics.horizontalAdvance(ellipsis + excerpt.text.mid(cut - 1, start - cut + 1)) <= before)
        --cut;
    // A cut inside a surrogate pair would leave half a character at the start, so the other half
    // is dropped too.
    if (cut > 0 && cut < excerpt.text.size() && excerpt.text.at(cut).isLowSurrogate())
        ++cut;
    Excerpt centred;
    centred.text = ellipsis + excerpt.text.mid(cut);
    // Positions move back by the cut and forward by one for the ellipsis: with a cut at 42, a
    // match at 50 moves to 9.
    for (const auto &[at, size] : excerpt.matches)
        centred.matches.append({ at - cut + 1, size });
    return centred;
}

// Cutting before measuring bounds the cost of a very long text: for a width of 100, at most 264
// characters are replaced and measured.
QString ItemDelegate::singleLine(const QString &text, const QFontMetrics &metrics, int width)
{
    // No glyph is narrower than a pixel in practice; twice the width in characters, and some
    // spare for marks that combine with the one before, always overflows the line.
    qsizetype keep = std::min<qsizetype>(text.size(), qsizetype(std::max(width, 0)) * 2 + 64);
    // Keeps a surrogate pair whole: if the last character kept is a first half, it goes too.
    if (keep < text.size() && keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    QString single = text.left(keep);
    single.replace(QLatin1Char('\n'), QLatin1Char(' '));
    single.replace(QChar::LineSeparator, QLatin1Char(' '));
    if (keep < text.size())
        single += QChar(0x2026); // the line is cut in any case; this keeps it elided
    return metrics.elidedText(single, Qt::ElideRight, width);
}

QRect ItemDelegate::starRect(const QRect &rowRect)
{
    // For a row 300 wide and 60 high at the origin, the box starts at 262 and 16, which leaves 10
    // pixels to the right of it and 16 above and below.
    return QRect(rowRect.right() - kHorizontalPadding - kStarHitSize + 1,
        rowRect.top() + (rowRect.height() - kStarHitSize) / 2, kStarHitSize, kStarHitSize);
}

QSize ItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics title(TextStyle::font(TextStyle::Style::headline));
    const QFontMetrics caption(TextStyle::font(TextStyle::Style::caption));
    const QFontMetrics caption2(TextStyle::font(TextStyle::Style::caption2));
    // Room for three lines whether or not a row has a third, so the height depends on the fonts
    // alone and is the same for every row, headings included.
    const int height = 2 * kVerticalPadding + title.height() + caption.height() + caption2.height() + 2 * kLineSpacing;
    // A small width: the list stretches rows to its own width.
    Q_UNUSED(option);
    return QSize(160, height);
}

void ItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.data(ItemListModel::SeparatorRole).toBool()) {
        paintSeparator(painter, option);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The text and icon are drawn by hand further down, so they are taken out of the copy and the
    // style draws only the panel.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = selected ? palette.color(QPalette::HighlightedText) : TextStyle::secondary(palette);
    // On a selected row both colours are the highlight's text colour; the lower opacity is what
    // still sets the path and notes apart from the title.
    if (selected)
        secondary.setAlphaF(0.8);

    const QRect star = starRect(option.rect);
    // The right edge stops 4 pixels before the star's box begins: in a row 300 wide the text runs
    // from 10 to 258, and the box starts at 262.
    const QRect text = option.rect.adjusted(kHorizontalPadding, kVerticalPadding, 0, -kVerticalPadding)
                           .adjusted(0, 0, -(option.rect.right() - star.left()) - 4, 0);

    const QString notes = index.data(ItemListModel::NotesLineRole).toString();
    const QFont titleFont = TextStyle::font(TextStyle::Style::headline);
    const QFont pathFont = TextStyle::font(TextStyle::Style::caption);
    const QFont notesFont = TextStyle::font(TextStyle::Style::caption2);
    const QFontMetrics tm(titleFont), pm(pathFont), nm(notesFont);
    int contentHeight = tm.height() + kLineSpacing + pm.height();
    if (!notes.isEmpty())
        contentHeight += kLineSpacing + nm.height();
    // The lines are centred as a block, so a row with only a title and a path does not sit high in
    // the space meant for three.
    int y = text.top() + (text.height() - contentHeight) / 2;

    painter->save();
    // Draws one line at `y` and then moves `y` down, so the order of the calls below is the order
    // of the lines on screen.
    auto line = [&](const QString &s, const QFont &font, const QFontMetrics &fm, const QColor &colour) {
        painter->setFont(font);
        painter->setPen(colour);
        painter->drawText(QRect(text.left(), y, text.width(), fm.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, singleLine(s, fm, text.width()));
        y += fm.height() + kLineSpacing;
    };
    // A fiche with a known problem from the last health check starts with the warning sign.
    const bool marked = !index.data(ItemListModel::ProblemRole).toString().isEmpty();
    const QString title = index.data(ItemListModel::TitleRole).toString();
    line(marked ? QStringLiteral("⚠ ") + title : title, titleFont, tm, primary);
    line(index.data(ItemListModel::PathRole).toString(), pathFont, pm, secondary);
    // With another kind of model the cast gives null and the row simply falls back to its notes.
    // When there is a document match, its excerpt takes the place of the notes.
    const auto *model = qobject_cast<const ItemListModel *>(index.model());
    const ItemListModel::DocumentRow *document = model ? model->documentRow(index.row()) : nullptr;
    if (document)
        paintExcerptLine(painter, QRect(text.left(), y, text.width(), nm.height()), *document, notesFont, secondary);
    else if (!notes.isEmpty())
        line(notes, notesFont, nm, secondary);

    // A hairline between rows, as desktop source lists draw them.
    if (!selected) {
        QColor line = palette.color(QPalette::Mid);
        line.setAlpha(70);
        painter->setPen(line);
        painter->drawLine(
            option.rect.left() + kHorizontalPadding, option.rect.bottom(), option.rect.right(), option.rect.bottom());
    }

    // QRect::center() rounds down for an even size, hence the 1 added: a box from 262 to 289 has
    // its centre at 275, and the star starts at 267, 5 pixels in.
    const QRect starIcon(
        star.center().x() - kStarSize / 2 + 1, star.center().y() - kStarSize / 2 + 1, kStarSize, kStarSize);
    paintStar(painter, starIcon, index.data(ItemListModel::FavoriteRole).toBool(), TextStyle::starYellow(palette));
    painter->restore();
}

// Draws no style panel, so a heading shows neither selection nor hover. The hairline lies on the
// row's last pixel and runs to the right edge, as it does between fiches, while the text keeps its
// padding on both sides.
void ItemDelegate::paintSeparator(QPainter *painter, const QStyleOptionViewItem &option)
{
    // A section heading in the list's own height: its text near the bottom, on a hairline.
    const QPalette &palette = option.palette;
    const QFont font = TextStyle::font(TextStyle::Style::caption, true);
    const QFontMetrics metrics(font);
    const QRect rect
        = option.rect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    painter->save();
    painter->setFont(font);
    painter->setPen(TextStyle::secondary(palette));
    const QRect textRect(rect.left(), rect.bottom() - metrics.height() - 2, rect.width(), metrics.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(ItemListModel::separatorText(), Qt::ElideRight, rect.width()));
    QColor line = palette.color(QPalette::Mid);
    line.setAlpha(140);
    painter->setPen(line);
    painter->drawLine(rect.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
    painter->restore();
}
