#include "detail/ui/DetailServices.h"

#include "platform/ui/DesktopWorkspace.h"
#include "platform/ui/QtPrompter.h"
#include "records/LinkStore.h"

Prompter &DetailServices::prompter(const LinkStore *store)
{
    if (store && store->prompter())
        return *store->prompter();
    static QtPrompter fallback;
    return fallback;
}

Workspace &DetailServices::workspace(const LinkStore *store)
{
    if (store && store->workspace())
        return *store->workspace();
    static DesktopWorkspace fallback;
    return fallback;
}
