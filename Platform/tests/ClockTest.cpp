/*
 * Checks that the monotonic clock may repeat a reading but not go back, and that the manual one
 * holds exactly what it was told.
 */
#include "Platform/Clock.h"

#include <gtest/gtest.h>

using namespace vellox::platform;

TEST(Clock, MonotonicNeverStepsBack) {
    MonotonicClock clock;
    uint64_t previous = clock.now();
    EXPECT_GT(previous, 0u);
    for (int i = 0; i < 1000; ++i) {
        uint64_t next = clock.now();
        EXPECT_GE(next, previous);
        previous = next;
    }
}

TEST(Clock, ManualMovesOnlyWhenTold) {
    ManualClock clock(5);
    EXPECT_EQ(clock.now(), 5u);
    clock.advance(10);
    EXPECT_EQ(clock.now(), 15u);
    // Unlike advance, set may go backwards, here from 15 to 3.
    clock.set(3);
    EXPECT_EQ(clock.now(), 3u);
}
