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
