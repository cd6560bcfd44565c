#pragma once

#include <QString>

#include <functional>

// Console log lines: UTF-8 on standard output, one line each, flushed at once.
namespace Console
{

void log(const QString &line);
// "<message> <description>", the form of every failure line.
void log(const QString &message, const QString &description);

// Tests capture the lines instead of reading standard output; an empty sink restores stdout.
using Sink = std::function<void(const QString &line)>;
void setSink(Sink sink);

} // namespace Console
