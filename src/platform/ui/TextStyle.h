#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

// The text styles of the design, derived from the application's font so that Vorn follows the
// desktop's font and scale. Never write literal point sizes in the windows.
namespace TextStyle
{

enum class Style { largeTitle, title, title2, headline, body, subheadline, caption, caption2 };

QFont font(Style style, bool bold = false);
// Sets the widget's font to the style.
void apply(QWidget *widget, Style style, bool bold = false);

// The secondary text colour (follows light and dark themes).
QColor secondary(const QPalette &palette);
void applySecondary(QWidget *widget);
// A destructive button's clear red, readable on light and dark themes.
QColor destructive(const QPalette &palette);
void applyDestructive(QWidget *widget);
// The favourite star's yellow.
QColor starYellow(const QPalette &palette);

} // namespace TextStyle
