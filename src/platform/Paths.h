#pragma once

#include <QString>

namespace Paths
{

// The per-user application-support directory (on Linux $XDG_DATA_HOME, ~/.local/share by
// default); empty when the platform has none.
QString applicationSupportDirectory();

// The per-user temporary directory.
QString temporaryDirectory();

// Creates the folder with its missing parents; returns false and an error text on failure.
bool makePath(const QString &path, QString *error = nullptr);

// The same for a folder of the user's private data: the folder itself, when it has to be made,
// is for its owner only. An existing folder keeps the mode the user gave it.
bool makePrivatePath(const QString &path, QString *error = nullptr);

// The name of the file or folder at the end of a path ("" for a path ending in "/").
QString lastPathComponent(const QString &path);

// Splits a name at its last "." into stem and extension; a name without "." (or whose only
// "." leads it, as in ".profile") has no extension.
void splitExtension(const QString &name, QString *stem, QString *extension);

// The first free name in the folder: the name itself, or stem-1.ext, stem-2.ext, ... The "."
// stays even when the extension is empty ("notes-1.").
QString firstFreeName(const QString &folder, const QString &name);

// Whether `path` names an entry directly inside `folder` (both resolved through links), never
// the folder itself or anything deeper.
bool isDirectlyInside(const QString &path, const QString &folder);

// Whether the entry at `path` may be opened as an attachment kept in `folder`: a regular file,
// or a link to a regular file directly inside that folder. A link leading out of it (a sync
// engine carries links as they are, and one may lead to a private file of this machine), a
// FIFO, a device or a folder may not. False for a missing entry too.
bool isOrdinaryAttachment(const QString &path, const QString &folder);

// What tells one file at `path` from another put there by a rename (the inode and device on
// POSIX systems), even when both have the same size and the same time to the file system's tick;
// 0 when the platform tells nothing of the kind (then size and time alone tell files apart).
quint64 fileIdentity(const QString &path);

// Removes a folder and everything below it without following any link, however deep and long
// its paths are; returns whether nothing is left.
bool removeTree(const QString &path);

} // namespace Paths
