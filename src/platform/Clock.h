#pragma once

#include <chrono>

// Where code that dates what it does takes the time: the system's clock in the program, one a
// test sets in the tests, which then step through time instead of sleeping.
class Clock
{
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The system's clock, for as long as the program runs.
    static const Clock &system();
};
