#pragma once

#include <QString>
#include <QUrl>

// The desktop's file manager and default applications.
class Workspace
{
public:
    virtual ~Workspace() = default;
    // Opens a web link, a file with its default application or a folder in the file manager.
    virtual bool openUrl(const QUrl &url) = 0;
    // Opens a file-manager window of the item's folder with the item selected.
    virtual void reveal(const QString &path) = 0;
};
