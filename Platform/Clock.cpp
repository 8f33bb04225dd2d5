/*
 * Folds CLOCK_MONOTONIC into one nanosecond count: 2 s and 5 ns give 2,000,000,005.
 */
#include "Platform/Clock.h"

#include <ctime>

namespace vellox::platform {

uint64_t MonotonicClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace vellox::platform
