#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

namespace BenchMemory
{

// Resident memory of this process; -1 where the system does not tell it this way.
inline double residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
    }
    return -1;
}

} // namespace BenchMemory
