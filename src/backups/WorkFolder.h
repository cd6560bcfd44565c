#pragma once

#include <QString>

namespace WorkFolder {

// A new folder "<prefix><UUID>" in the per-user temporary directory, created; empty with an
// error text when it cannot be made. An unusable TMPDIR is an error here, never a silent
// fall-back to the current directory.
QString create(const QString &prefix, QString *error);

} // namespace WorkFolder
