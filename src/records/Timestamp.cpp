/*
 * Converts between Timestamp and Qt or std::chrono times, going through Unix seconds and shifting
 * by kReferenceOffset.
 */
#include "records/Timestamp.h"

#include <chrono>
#include <cmath>

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return Timestamp(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - kReferenceOffset);
}

Timestamp Timestamp::now()
{
    return fromTimePoint(std::chrono::system_clock::now());
}

Timestamp Timestamp::fromTimePoint(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    return Timestamp(static_cast<double>(micros) / 1e6 - kReferenceOffset);
}

QDateTime Timestamp::toDateTime() const
{
    // Rounded, not truncated: the double may lie just under a whole millisecond, and cutting it
    // would lose one.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds() * 1000.0)));
}
