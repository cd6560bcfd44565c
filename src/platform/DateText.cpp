/*
 * Formats dates with Qt's short forms, after shownLocale has swapped the C locale for French
 * (France) and left any other locale as it is.
 */
#include "platform/DateText.h"

namespace
{

QLocale shownLocale(const QLocale &locale)
{
    return locale.language() == QLocale::C ? QLocale(QLocale::French, QLocale::France) : locale;
}

} // namespace

QString DateText::shortDateTime(const QDateTime &dateTime, const QLocale &locale)
{
    return shownLocale(locale).toString(dateTime, QLocale::ShortFormat);
}

QString DateText::shortDateFormat(const QLocale &locale)
{
    return shownLocale(locale).dateFormat(QLocale::ShortFormat);
}
