/*
 * Lays out, paints and selects plain text along line breaks computed here instead of QLabel's own.
 * The size hints, painting and mouse hit-testing go through one layout routine that wraps the text
 * to a width and, past the line limit, elides the last line; it is run afresh on each call, so no
 * layout is cached between them. Offsets in the laid-out text match those in text() up to the
 * ellipsis, which lets the mouse handlers pass positions straight to QLabel's selection. A drag
 * lives in m_anchor: press sets it, move needs it, and release puts it back to -1.
 */
#include "detail/ui/WrappingLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace
{

// The widths in average characters that the label asks for: at most a comfortable line, and
// at least a few characters, since the text can break anywhere.
constexpr int kPreferredCharacters = 40;
constexpr int kMinimumCharacters = 4;

} // namespace

WrappingLabel::WrappingLabel(QWidget *parent)
    : QLabel(parent)
{
    // Markup shows as typed; rich text would break the match between offsets on screen and in
    // text().
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a parent layout ask heightForWidth(), so the label grows taller as its column narrows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setMaximumLines(int lines)
{
    // A negative count becomes 0, meaning no limit. The limit changes the height as well as the
    // picture, hence both a new geometry and a repaint.
    m_maximumLines = qMax(lines, 0);
    updateGeometry();
    update();
}

namespace
{

void fillLines(QTextLayout &layout, const QString &text, const QFont &font, int width)
{
    layout.setText(text);
    layout.setFont(font);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

} // namespace

int WrappingLabel::layOut(QTextLayout &layout, int width, qsizetype *ellipsis) const
{
    // Margins wider than the label would leave a zero or negative width.
    width = qMax(width, 1);
    // Line feeds end lines as QLabel shows them; the layout only breaks at line separators.
    QString shown = text();
    // One character replaces one, so offsets stay those of text().
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    fillLines(layout, shown, font(), width);
    if (ellipsis)
        *ellipsis = -1;
    if (m_maximumLines > 0 && layout.lineCount() > m_maximumLines) {
        // The lines before the last as they are, then the rest elided on the last.
        const qsizetype cut = layout.lineAt(m_maximumLines - 1).textStart();
        QString rest = shown.mid(cut);
        // A separator left in the rest would start a further line; as a space it keeps the rest on
        // one.
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        const QString last = fontMetrics().elidedText(rest, Qt::ElideRight, width);
        fillLines(layout, shown.left(cut) + last, font(), width);
        // The text kept before the ellipsis ("…", or "..." in a font without it).
        qsizetype kept = 0;
        // With rest "alpha beta" elided to "alpha…", kept stops at 5 and the ellipsis is at cut +
        // 5. When the rest fits whole, as "a\nb" limited to one line and shown as "a b", kept
        // reaches its end and the ellipsis stays -1.
        while (kept < last.size() && kept < rest.size() && last.at(kept) == rest.at(kept))
            ++kept;
        if (ellipsis && kept < rest.size())
            *ellipsis = cut + kept;
    }
    qreal height = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        height += layout.lineAt(i).height();
    // An empty text still takes the height of one line.
    return qMax(int(std::ceil(height)), fontMetrics().height());
}

QSize WrappingLabel::chrome() const
{
    return (size() - contentsRect().size()) + QSize(2 * margin(), 2 * margin());
}

QRect WrappingLabel::textRect() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

int WrappingLabel::heightForWidth(int width) const
{
    QTextLayout layout;
    return layOut(layout, width - chrome().width()) + chrome().height();
}

QSize WrappingLabel::sizeHint() const
{
    const int natural = int(std::ceil(fontMetrics().horizontalAdvance(text())));
    // With characters averaging 7 pixels the cap is 280: a text of 150 pixels asks for 150, one of
    // 900 for 280 and wraps.
    const int width = qMin(natural, fontMetrics().averageCharWidth() * kPreferredCharacters) + chrome().width();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const
{
    const int natural = int(std::ceil(fontMetrics().horizontalAdvance(text())));
    const int width = qMin(natural, fontMetrics().averageCharWidth() * kMinimumCharacters) + chrome().width();
    // One line high whatever the text; the height really needed at a given width comes from
    // heightForWidth().
    return QSize(width, fontMetrics().height() + chrome().height());
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    const QRect area = textRect();
    QTextLayout layout;
    qsizetype ellipsis = -1;
    const int height = layOut(layout, area.width(), &ellipsis);
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += qMax(0, (area.height() - height) / 2);
    else if (alignment() & Qt::AlignBottom)
        top += qMax(0, area.height() - height);

    QList<QTextLayout::FormatRange> selection;
    if (hasSelectedText()) {
        QTextLayout::FormatRange range;
        range.start = selectionStart();
        // This length counts characters of text(), which may run beyond the shorter text shown.
        // With the "…" at 8 and 9 characters shown, a selection from 3 to 15 is painted over 6;
        // one starting at 12 gets 0.
        range.length = int(selectedText().size());
        // A selection into the part cut off shows up to the "…" and over it.
        if (ellipsis >= 0 && range.start + range.length > ellipsis)
            range.length = int(qMax<qsizetype>(layout.text().size() - range.start, 0));
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selection.append(range);
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top), selection);
}

bool WrappingLabel::selectable() const
{
    return textInteractionFlags() & Qt::TextSelectableByMouse;
}

// Turns a point into an offset in text(): 0 above the first line, the end of the text below the
// last.
int WrappingLabel::positionAt(const QPoint &point) const
{
    const QRect area = textRect();
    QTextLayout layout;
    qsizetype ellipsis = -1;
    layOut(layout, area.width(), &ellipsis);
    const QPointF at = point - area.topLeft();
    if (layout.lineCount() == 0 || at.y() < 0)
        return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (at.y() < line.rect().bottom()) {
            const int position = line.xToCursor(at.x());
            // Up to the "…", the shown text is the text itself; past it, the text's end.
            return ellipsis >= 0 && position > ellipsis ? int(text().size()) : position;
        }
    }
    return int(text().size());
}

// QLabel's own selection follows its own layout, which breaks lines elsewhere: the mouse
// selects along this label's lines, and QLabel keeps the selection for copying.
void WrappingLabel::mousePressEvent(QMouseEvent *event)
{
    if (!selectable() || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    m_anchor = positionAt(event->position().toPoint());
    // An empty selection at the anchor drops the previous one.
    setSelection(m_anchor, 0);
    update();
}

void WrappingLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!selectable() || m_anchor < 0 || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    const int position = positionAt(event->position().toPoint());
    // The start must be the smaller end: dragging back from 10 to 4 selects 6 characters from 4.
    setSelection(qMin(m_anchor, position), qAbs(position - m_anchor));
    update();
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (!selectable() || m_anchor < 0 || event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    m_anchor = -1;
    QClipboard *clipboard = QApplication::clipboard();
    // Only platforms with a separate mouse selection, such as X11, get the copy; the ordinary
    // clipboard is left alone.
    if (hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void WrappingLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!selectable() || event->button() != Qt::LeftButton) {
        QLabel::mouseDoubleClickEvent(event);
        return;
    }
    // Takes the whole text, the part cut off included, not just the word under the pointer.
    setSelection(0, int(text().size()));
    update();
}
