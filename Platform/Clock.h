#pragma once

#include <cstdint>

namespace vellox::platform {

// The one place drivers read the time. Everything below the drivers takes "now" as an argument:
// unsigned 64-bit nanoseconds of a monotonic clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t now() const = 0;
};

// CLOCK_MONOTONIC; keeps counting from boot, never steps back.
class MonotonicClock final : public Clock {
public:
    uint64_t now() const override;
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t start = 0) : current(start) {}
    uint64_t now() const override { return current; }
    void set(uint64_t nanoseconds) { current = nanoseconds; }
    void advance(uint64_t nanoseconds) { current += nanoseconds; }

private:
    uint64_t current;
};

}  // namespace vellox::platform
