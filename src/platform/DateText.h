#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates as every window shows them: a numeric date and the time in hours and minutes, in the
// locale's own order. The C locale (also named POSIX) would write the month's English
// abbreviation and the seconds: there the French forms are used, like every other text.
namespace DateText
{

QString shortDateTime(const QDateTime &dateTime, const QLocale &locale = QLocale());

// The display format of a date picker (QDateEdit::setDisplayFormat).
QString shortDateFormat(const QLocale &locale = QLocale());

} // namespace DateText
