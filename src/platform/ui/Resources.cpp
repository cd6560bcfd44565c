#include "platform/ui/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the initialiser in the enclosing namespace, so it is called from
// the global one.
static void initVornResources()
{
    Q_INIT_RESOURCE(vorn);
}

void Resources::ensureLoaded()
{
    static const bool loaded = [] {
        initVornResources();
        return true;
    }();
    Q_UNUSED(loaded);
}

QIcon Resources::applicationIcon()
{
    ensureLoaded();
    QIcon icon(QStringLiteral(":/icons/AppIcon.svg"));
    for (int side : { 16, 24, 32, 48, 64, 128, 256, 512 })
        icon.addFile(QStringLiteral(":/icons/AppIcon-%1.png").arg(side), QSize(side, side));
    return icon;
}
