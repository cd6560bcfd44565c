#pragma once

#include <QDateTime>

#include <chrono>
#include <compare>

// A point in time held as seconds since 2001-01-01T00:00:00 UTC, the form of every date in
// Vorn's files. Keeping the double itself (rather than a QDateTime, which has millisecond
// resolution) makes dates read from a file write back bit for bit.
class Timestamp
{
public:
    constexpr Timestamp() = default;
    static constexpr Timestamp fromReferenceSeconds(double seconds) { return Timestamp(seconds); }
    static Timestamp fromDateTime(const QDateTime &dateTime);
    static Timestamp now();
    // To the microsecond, as now() keeps it.
    static Timestamp fromTimePoint(std::chrono::system_clock::time_point time);

    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double kReferenceOffset = 978307200.0;

    constexpr double referenceSeconds() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + kReferenceOffset; }
    QDateTime toDateTime() const;

    constexpr Timestamp addSeconds(double seconds) const { return Timestamp(m_seconds + seconds); }

    friend constexpr bool operator==(Timestamp, Timestamp) = default;
    friend constexpr auto operator<=>(Timestamp a, Timestamp b) { return a.m_seconds <=> b.m_seconds; }

private:
    explicit constexpr Timestamp(double seconds)
        : m_seconds(seconds)
    {
    }
    double m_seconds = 0.0;
};
