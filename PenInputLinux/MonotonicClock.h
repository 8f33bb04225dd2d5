#pragma once

#include "Platform/Clock.h"

#include <cstdint>

namespace vellox::probe {

// The probe command line's clock: CLOCK_MONOTONIC nanoseconds, and a sleep that never waits
// longer than a second per call, so the runner looks at its work at least once a second.
class MonotonicClock final : public platform::Clock {
public:
    uint64_t now() const override { return clock.now(); }

    // Returns at once when the deadline has passed; otherwise sleeps once, for the time left when
    // that is under a second, else for exactly one second.
    void sleep(uint64_t until) const;

private:
    platform::MonotonicClock clock;
};

}  // namespace vellox::probe
