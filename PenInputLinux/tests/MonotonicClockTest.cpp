/*
 * Checks on the real clock that sleep takes an absolute deadline in nanoseconds, and caps a long
 * wait.
 */
#include "PenInputLinux/MonotonicClock.h"

#include <gtest/gtest.h>

using vellox::probe::MonotonicClock;

TEST(ProbeMonotonicClock, SleepsUntilTheDeadlineButNeverPastASecond) {
    MonotonicClock clock;
    uint64_t start = clock.now();
    clock.sleep(start - 1);  // already passed
    clock.sleep(start + 2'000'000);
    uint64_t afterShort = clock.now();
    EXPECT_GE(afterShort, start + 2'000'000);

    // The deadline is three seconds off, so returning after one but before 2.9 shows the cap.
    clock.sleep(afterShort + 3'000'000'000ull);
    uint64_t afterLong = clock.now();
    EXPECT_GE(afterLong - afterShort, 1'000'000'000ull);
    EXPECT_LT(afterLong - afterShort, 2'900'000'000ull) << "slept the whole three seconds";
}
