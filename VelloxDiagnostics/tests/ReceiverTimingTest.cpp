/*
 * Checks the record of how long a controller stayed away. A loss sets lostAt, and the next
 * recordReconnect turns it into a counted duration and clears it. The first recordReconnect only
 * marks that a controller has been there, and without that mark losses are ignored.
 */
#include "VelloxDiagnostics/ReceiverTiming.h"

#include <gtest/gtest.h>

namespace vellox::diagnostics {
namespace {

// One millisecond in nanoseconds, the unit of the times passed in.
constexpr uint64_t ms = 1'000'000;

TEST(ReceiverTimingTest, AReturnAfterALossCountsItsMilliseconds) {
    ReceiverTiming timing;
    timing.recordReconnect(1'000 * ms);  // first controller: no loss yet
    EXPECT_EQ(timing.reconnects, 0);
    EXPECT_TRUE(timing.hadController);

    timing.controllerLost(2'000 * ms);
    timing.controllerLost(2'500 * ms);  // the first loss time stays
    EXPECT_EQ(timing.lostAt, 2'000 * ms);
    // 750.999999 ms after the first loss is stored as 750: fractions are cut, not rounded.
    timing.recordReconnect(2'750 * ms + 999'999);
    EXPECT_EQ(timing.reconnects, 1);
    EXPECT_EQ(timing.reconnectMillis, std::vector<uint32_t>{750});
    EXPECT_EQ(timing.lostAt, std::nullopt);
}

TEST(ReceiverTimingTest, ALossBeforeAnyControllerIsNoLoss) {
    ReceiverTiming timing;
    timing.controllerLost(5 * ms);
    EXPECT_EQ(timing.lostAt, std::nullopt);
    timing.recordReconnect(10 * ms);
    EXPECT_EQ(timing.reconnects, 0);
    EXPECT_TRUE(timing.reconnectMillis.empty());
}

TEST(ReceiverTimingTest, AReturnBeforeTheLossIsNotCountedButClearsIt) {
    ReceiverTiming timing;
    timing.recordReconnect(0);
    timing.controllerLost(100 * ms);
    // A return earlier than the loss would give a negative duration, so it is dropped, but the
    // loss must not stay open for the next return.
    timing.recordReconnect(50 * ms);
    EXPECT_EQ(timing.reconnects, 0);
    EXPECT_EQ(timing.lostAt, std::nullopt);
    EXPECT_TRUE(timing.hadController);

    timing.controllerLost(200 * ms);
    timing.clearLost();
    EXPECT_EQ(timing.lostAt, std::nullopt);
}

TEST(ReceiverTimingTest, KeepsTheNewest256ReturnTimesAndSaturatesLongOnes) {
    ReceiverTiming timing;
    timing.recordReconnect(0);
    uint64_t now = 0;
    // Round i lasts i ms, so each stored value names its round. After 257 rounds the 1 has been
    // pushed out and 2 is the oldest, while the count still says 257.
    for (uint32_t i = 1; i <= 257; ++i) {
        timing.controllerLost(now);
        now += i * ms;
        timing.recordReconnect(now);
    }
    EXPECT_EQ(timing.reconnects, 257);
    ASSERT_EQ(timing.reconnectMillis.size(), 256u);
    EXPECT_EQ(timing.reconnectMillis.front(), 2u);
    EXPECT_EQ(timing.reconnectMillis.back(), 257u);

    // Zero is a real loss time here, not "no loss". The gap is about 1.8e13 ms, far beyond 32
    // bits, so the largest value is stored.
    timing.controllerLost(0);
    timing.recordReconnect(UINT64_MAX);
    EXPECT_EQ(timing.reconnectMillis.back(), UINT32_MAX);
}

TEST(ReceiverTimingTest, EqualityCoversEveryField) {
    ReceiverTiming a;
    ReceiverTiming b;
    EXPECT_EQ(a, b);
    b.receiveToPost.record(1);
    EXPECT_NE(a, b);
    // Copying back first makes hadController the only difference in the second check.
    b = a;
    b.hadController = true;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vellox::diagnostics
