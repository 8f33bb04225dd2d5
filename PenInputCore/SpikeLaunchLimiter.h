#pragma once

#include <cstdint>
#include <vector>

namespace vellox::probe {

// The one rate limiter of the pen input core: a least interval between two granted actions plus
// a sliding window that grants at most a fixed number of actions. It reads no clock; every test
// takes the caller's monotonic time in nanoseconds, and a clock that stands still or steps back
// is refused, never wrapped.
class SpikeLaunchLimiter {
public:
    // A maximum of 1 or less means 1.
    SpikeLaunchLimiter(uint64_t minIntervalNanos, uint64_t windowNanos, int64_t maxPerWindow);

    // Grants and records one action at now, or refuses and records nothing. Grants that have left
    // the window are forgotten on every call, also when it then refuses.
    bool allow(uint64_t now);
    // What allow(now) would answer; changes nothing.
    bool wouldAllow(uint64_t now) const;

    uint64_t minIntervalNanos() const { return minIntervalNanos_; }
    uint64_t windowNanos() const { return windowNanos_; }
    int64_t maxPerWindow() const { return maxPerWindow_; }
    // Times of the granted actions still inside the window, oldest first; never more than
    // maxPerWindow.
    const std::vector<uint64_t>& recent() const { return recent_; }

    bool operator==(const SpikeLaunchLimiter&) const = default;

private:
    // A grant at t has left the window at now when it is earlier and at least a window old; a
    // grant at or after now never has.
    bool expired(uint64_t t, uint64_t now) const { return t < now && now - t >= windowNanos_; }

    uint64_t minIntervalNanos_;
    uint64_t windowNanos_;
    int64_t maxPerWindow_;
    std::vector<uint64_t> recent_;
};

}  // namespace vellox::probe
