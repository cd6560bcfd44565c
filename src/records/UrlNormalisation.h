#pragma once

#include <QString>

// The form two addresses are compared in to tell whether they name the same page: scheme and
// host in lower case, the scheme's default port removed, an empty path read as "/"; the rest,
// fragment included, stays as written. Text that is not an absolute address is returned trimmed
// and otherwise unchanged, so it compares only with itself.
QString normalisedUrl(const QString &address);
