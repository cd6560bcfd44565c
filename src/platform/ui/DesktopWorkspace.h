#pragma once

#include "platform/Workspace.h"

// Opens through QDesktopServices; reveals through the desktop's file manager (the freedesktop
// FileManager1 D-Bus call on Linux, "open -R" on macOS, "explorer /select," on Windows), with
// the parent folder opened as a fallback.
class DesktopWorkspace final : public Workspace
{
public:
    bool openUrl(const QUrl &url) override;
    void reveal(const QString &path) override;
};
