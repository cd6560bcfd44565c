#include "detail/ui/DetailServices.h"

#include "records/LinkStore.h"

#include <QtGlobal>

// The application wires both into the store before any window exists. A window built without
// them is a fault of whoever built it: it must fail at once, never open a real dialog or hand
// a file to the desktop from a test.
Prompter &DetailServices::prompter(const LinkStore *store)
{
    if (!store || !store->prompter())
        qFatal("DetailServices: no prompter was given to the store");
    return *store->prompter();
}

Workspace &DetailServices::workspace(const LinkStore *store)
{
    if (!store || !store->workspace())
        qFatal("DetailServices: no workspace was given to the store");
    return *store->workspace();
}
