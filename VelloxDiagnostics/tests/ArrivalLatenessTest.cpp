#include "VelloxDiagnostics/ArrivalLateness.h"

#include <vector>

#include <gtest/gtest.h>

#include "VelloxDiagnostics/NearestRank.h"

namespace vellox::diagnostics {
namespace {

constexpr uint64_t ms = 1'000'000;

// Arrival times from a start time and a list of steps in milliseconds.
std::vector<uint64_t> arrivals(std::initializer_list<uint64_t> stepsMs, uint64_t start = 0) {
    std::vector<uint64_t> times{start};
    for (uint64_t step : stepsMs)
        times.push_back(times.back() + step * ms);
    return times;
}

TEST(ArrivalLatenessTest, ASteadyRhythmIsOnTime) {
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 8, 8, 8, 8, 8, 8, 8})), DelaySummary(0, 0, 8));
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 8, 8, 8, 8, 8, 8})), std::nullopt);
    EXPECT_EQ(ArrivalLateness::compute({}), std::nullopt);
}

TEST(ArrivalLatenessTest, OnlyTheTimeAboveTheMeanIsLate) {
    // Mean 9 ms: seven intervals are early (on time), one is 7 ms late.
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 8, 8, 8, 8, 8, 8, 16})),
              DelaySummary(0, 7 * ms, 8));
    // Mean 11.5 ms over four 8s and four 15s: lateness 0 x4 and 3.5 ms x4, lower middle 0.
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 15, 8, 15, 8, 15, 8, 15})),
              DelaySummary(0, 3'500'000, 8));
    // Mean 12,666,666 ns (truncated): six intervals 2,333,334 ns late, the median among them.
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 15, 8, 15, 8, 15, 15, 15, 15})),
              DelaySummary(2'333'334, 2'333'334, 9));
}

TEST(ArrivalLatenessTest, PausesAndReorderedTimesAreSkipped) {
    // A 120 ms pause is no interval; eight 8 ms intervals remain.
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 8, 8, 8, 120, 8, 8, 8, 8})),
              DelaySummary(0, 0, 8));
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 8, 8, 120, 8, 8, 8, 8})), std::nullopt);
    // A gap of exactly 50 ms still counts.
    EXPECT_EQ(ArrivalLateness::compute(arrivals({8, 8, 8, 8, 8, 8, 8, 50}))->worstNanos,
              36'750'000u);

    // An earlier time is skipped and becomes the new previous one: 100, 108, 104, 112 gives
    // intervals 8 and 8 (from 104), not 4.
    std::vector<uint64_t> times{100 * ms, 108 * ms, 104 * ms};
    for (int i = 1; i <= 7; ++i)
        times.push_back(104 * ms + i * 8 * ms);
    EXPECT_EQ(ArrivalLateness::compute(times), DelaySummary(0, 0, 8));
}

TEST(ArrivalLatenessTest, ReadsOnlyTheNewest4096Arrivals) {
    std::vector<uint64_t> times;
    uint64_t now = 0;
    for (int i = 0; i < 5000; ++i) {
        // The oldest arrivals are ragged; the newest 4,096 keep a perfect 8 ms rhythm.
        now += (i < 904 && i % 2 == 0) ? 20 * ms : 8 * ms;
        times.push_back(now);
    }
    std::optional<DelaySummary> summary = ArrivalLateness::compute(times);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->samples, 4095);
    EXPECT_EQ(summary->worstNanos, 0u);
}

TEST(NearestRankTest, PicksTheLowerMiddleForEvenCounts) {
    EXPECT_EQ(nearestRankPercentile(std::vector<uint64_t>{1, 2, 3, 4}, 0.5), 2u);
    EXPECT_EQ(nearestRankPercentile(std::vector<uint64_t>{1, 2, 3, 4, 5}, 0.5), 3u);
    EXPECT_EQ(nearestRankPercentile(std::vector<uint64_t>{5}, 0.5), 5u);
    EXPECT_EQ(nearestRankPercentile(std::vector<uint64_t>{}, 0.5), std::nullopt);
    EXPECT_EQ(nearestRankPercentile(std::vector<double>{1.0, 2.5}, 0.0), 1.0);
    EXPECT_EQ(nearestRankPercentile(std::vector<double>{1.0, 2.5}, 3.0), 2.5);
    EXPECT_EQ(nearestRankPercentile(std::vector<int64_t>{-4, 7, 9}, 0.95), 9);
}

}  // namespace
}  // namespace vellox::diagnostics
