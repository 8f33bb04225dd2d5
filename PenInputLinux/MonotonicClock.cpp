/*
 * Sleeps towards a deadline in one step of at most a second; a later deadline takes further calls.
 */
#include "PenInputLinux/MonotonicClock.h"

#include <ctime>

namespace vellox::probe {

void MonotonicClock::sleep(uint64_t until) const {
    constexpr uint64_t second = 1'000'000'000ull;
    uint64_t current = now();
    // Also keeps the unsigned subtraction below from wrapping round.
    if (until <= current) return;
    uint64_t wait = until - current;
    if (wait >= second) wait = second;
    timespec duration{static_cast<time_t>(wait / second), static_cast<long>(wait % second)};
    nanosleep(&duration, nullptr);
}

}  // namespace vellox::probe
