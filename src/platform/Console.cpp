/*
 * Sends each line to the sink when one is set, otherwise to standard output; the two-part form
 * joins its texts and takes the same path.
 */
#include "platform/Console.h"

#include <cstdio>

namespace
{
// Made at first use, so logging works even during static initialisation.
Console::Sink &sink()
{
    static Console::Sink s;
    return s;
}
} // namespace

void Console::log(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void Console::log(const QString &message, const QString &description)
{
    log(message + QLatin1Char(' ') + description);
}

void Console::setSink(Sink s)
{
    sink() = std::move(s);
}
