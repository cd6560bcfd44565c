/*
 * Turns a style into a font by scaling the application's font, and picks colours from the palette
 * it is handed. The apply functions compute the same font or colours and set them on a widget.
 */
#include "platform/ui/TextStyle.h"

#include <QApplication>
#include <QWidget>

namespace
{

double scaleOf(TextStyle::Style style)
{
    using S = TextStyle::Style;
    // Headline and body share one size; only the weight set in font() tells them apart.
    switch (style) {
    case S::largeTitle:
        return 2.0;
    case S::title:
        return 1.6;
    case S::title2:
        return 1.3;
    case S::headline:
    case S::body:
        return 1.0;
    case S::subheadline:
        return 0.92;
    case S::caption:
        return 0.85;
    case S::caption2:
        return 0.8;
    }
    return 1.0;
}

bool isDark(const QPalette &palette)
{
    // Lightness runs from 0 to 255, so the window background counts as dark in the lower half.
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

QFont TextStyle::font(Style style, bool bold)
{
    QFont f = QApplication::font();
    // A font sized in pixels reports -1 points; 10 stands in, so a caption becomes 8.5.
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    f.setPointSizeF(base * scaleOf(style));
    // Passing false for bold doesn't lighten these two styles.
    if (bold || style == Style::headline || style == Style::largeTitle)
        f.setBold(true);
    return f;
}

void TextStyle::apply(QWidget *widget, Style style, bool bold)
{
    widget->setFont(font(style, bold));
}

QColor TextStyle::secondary(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

void TextStyle::applySecondary(QWidget *widget)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, secondary(p));
    p.setColor(QPalette::Text, secondary(p));
    widget->setPalette(p);
}

QColor TextStyle::destructive(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc6, 0x28, 0x28);
}

void TextStyle::applyDestructive(QWidget *widget)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::ButtonText, destructive(p));
    p.setColor(QPalette::WindowText, destructive(p));
    widget->setPalette(p);
}

QColor TextStyle::starYellow(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xff, 0xd6, 0x0a) : QColor(0xe6, 0xa8, 0x00);
}
