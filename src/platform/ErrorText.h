#pragma once

#include <QIODevice>
#include <QString>

// French sentences for the system's error codes, each saying what the user can do. The
// system's own texts follow the C library's language, which is English on most machines.
namespace ErrorText
{

// The sentence for an errno value; a generic one, with the code, for rare values.
QString system(int code);

// The sentence for a device's error: Qt words the system's errors as the C library does, so
// the text leads back to its code; any other text is kept as it is.
QString of(const QIODevice &device);

} // namespace ErrorText
