#pragma once

#include "platform/Workspace.h"

// Opens and reveals nothing, so that a benchmark of a window never starts another program.
class SilentWorkspace final : public Workspace
{
public:
    bool openUrl(const QUrl &) override { return true; }
    void reveal(const QString &) override { }
};
