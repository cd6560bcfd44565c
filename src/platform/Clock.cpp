#include "platform/Clock.h"

namespace
{

class SystemClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

} // namespace

const Clock &Clock::system()
{
    // It holds nothing, so one for the whole program is no hidden state.
    static const SystemClock clock;
    return clock;
}
