#pragma once

// Registers the application's resources (icons, licence). They are compiled into a static
// library, whose resource object the linker would otherwise drop; call before any ":/" path.
namespace Resources
{
void ensureLoaded();
} // namespace Resources

#include <QIcon>

namespace Resources
{
// The application icon "AppIcon": its drawing and the PNG sizes made from it.
QIcon applicationIcon();
} // namespace Resources
