/*
 * Builds the note font from two preference values, replacing each unusable one on its own.
 */
#include "detail/NoteFont.h"

#include "platform/Settings.h"

#include <cmath>

NoteFont NoteFont::fromValues(const QVariant &family, const QVariant &pointSize)
{
    NoteFont font;
    font.family = family.isValid() ? family.toString() : Settings::defaultNoteFontName();
    bool ok = false;
    const double size = pointSize.isValid() ? pointSize.toDouble(&ok) : 0.0;
    // Text such as "abc" leaves ok false, and "inf" converts but is not finite; both give the
    // default, while "18" gives 18.0.
    font.pointSize = ok && std::isfinite(size) && size > 0.0 ? size : Settings::kDefaultNoteFontSize;
    return font;
}

NoteFont NoteFont::fromSettings()
{
    QSettings settings = Settings::store();
    return fromValues(
        settings.value(QLatin1String(Settings::kNoteFontName)), settings.value(QLatin1String(Settings::kNoteFontSize)));
}
