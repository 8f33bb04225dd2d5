/*
 * Checks a meter that turns readings of a running counter into rates per second. Each sample is
 * measured against the one before it, which the meter keeps as its reference, and the resulting
 * rates go into a bounded list that gives the current value and the peak.
 */
#include "VelloxCompanionCore/ActivityMeter.h"

#include <gtest/gtest.h>

#include <vector>

using vellox::companion::ActivityMeter;

namespace {

constexpr uint64_t ms = 1'000'000;

struct Sample {
    uint64_t count;
    uint64_t at;
};

TEST(ActivityMeter, NewMeterIsEmpty) {
    ActivityMeter meter;
    EXPECT_EQ(meter, ActivityMeter{});
    EXPECT_EQ(meter.current(), 0.0);
    EXPECT_EQ(meter.peak(), 0.0);
    // The first sample has nothing to be measured against, so it sets the reference and yields no
    // rate.
    meter.record(100, 0);
    EXPECT_TRUE(meter.rates.empty());
    EXPECT_EQ(meter.current(), 0.0);
    EXPECT_EQ(meter.lastCount, 100u);
}

TEST(ActivityMeter, SampleSequences) {
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        std::vector<double> rates;
        Sample reference;
    };
    // A sample that yields no rate still becomes the reference. In the second case 150 at 40 ms is
    // too close, yet the next rate is (200 - 150) / 0.5 s = 100; measured from the first sample it
    // would be about 185. The same holds after a counter or a clock goes back. An idle counter
    // does yield a rate, namely 0.
    const Case cases[] = {
        {"half a second", {{100, 0}, {150, 500 * ms}}, {100.0}, {150, 500 * ms}},
        {"too close, then measured from the close sample",
         {{100, 0}, {150, 40 * ms}, {200, 540 * ms}},
         {100.0},
         {200, 540 * ms}},
        {"exactly 50 ms counts", {{0, 0}, {5, 50 * ms}}, {100.0}, {5, 50 * ms}},
        {"counter goes back, then restarts from there",
         {{200, 1000 * ms}, {150, 2000 * ms}, {250, 3000 * ms}},
         {100.0},
         {250, 3000 * ms}},
        {"same time twice", {{10, 7 * ms}, {20, 7 * ms}}, {}, {20, 7 * ms}},
        {"time goes back",
         {{10, 900 * ms}, {20, 100 * ms}, {30, 200 * ms}},
         {100.0},
         {30, 200 * ms}},
        {"idle counter", {{42, 0}, {42, 1000 * ms}}, {0.0}, {42, 1000 * ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ActivityMeter meter;
        for (const auto& s : c.samples)
            meter.record(s.count, s.at);
        EXPECT_EQ(meter.rates, c.rates);
        EXPECT_EQ(meter.lastCount, c.reference.count);
        EXPECT_EQ(meter.lastNanos, c.reference.at);
    }
}

TEST(ActivityMeter, KeepsTheNewestFortyRates) {
    ActivityMeter meter;
    // 41 rates one second apart; the first is a spike that must leave the list and the peak.
    meter.record(0, 0);
    uint64_t count = 0;
    count += 10'000;
    meter.record(count, 1000 * ms);  // 10000/s, the oldest: dropped later
    for (uint64_t i = 2; i <= 41; ++i) {
        // The count grows by i * 10 in one second, so the rates run from 20 to 410 after the
        // spike.
        count += i * 10;
        meter.record(count, i * 1000 * ms);
    }
    ASSERT_EQ(meter.rates.size(), ActivityMeter::capacity);
    EXPECT_DOUBLE_EQ(meter.rates.front(), 20.0);
    EXPECT_DOUBLE_EQ(meter.current(), 410.0);
    // The spike of 10000 has left the list, so a peak remembered apart from the held rates would
    // fail here.
    EXPECT_DOUBLE_EQ(meter.peak(), 410.0);
}

TEST(ActivityMeter, PeakIsTheLargestHeld) {
    ActivityMeter meter;
    meter.record(0, 0);
    meter.record(300, 1000 * ms);
    meter.record(350, 2000 * ms);
    EXPECT_DOUBLE_EQ(meter.peak(), 300.0);
    EXPECT_DOUBLE_EQ(meter.current(), 50.0);
}

TEST(ActivityMeter, EqualityComparesEveryField) {
    ActivityMeter a;
    a.record(1, 0);
    ActivityMeter b = a;
    EXPECT_EQ(a, b);
    // The rates stay equal here, so the difference must come from the reference alone.
    b.lastNanos = 1;
    EXPECT_NE(a, b);
    b = a;
    b.lastCount.reset();
    EXPECT_NE(a, b);
}

}  // namespace
