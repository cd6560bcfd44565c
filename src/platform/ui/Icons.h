#pragma once

#include <QIcon>
#include <QString>

// The design's system symbol names ("plus", "star.fill", ...) as icons: the desktop theme's
// icon when it has one, else a drawing of our own from the resources.
namespace Icons
{

QIcon symbol(const QString &name);
// The freedesktop icon-theme name a symbol maps to ("" when unknown).
QString themeName(const QString &symbol);

} // namespace Icons
