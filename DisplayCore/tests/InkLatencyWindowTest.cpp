#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DisplayCore/InkLatencyWindow.h"

namespace vellox::display {
namespace {

constexpr uint64_t ms = 1'000'000;

TEST(InkLatencyWindowTest, PresentedFrameMeasuresEachStampAndTheNewest) {
    InkLatencyWindow w;
    EXPECT_TRUE(w.isEmpty());
    const std::vector<uint64_t> stamps{80 * ms, 120 * ms, 90 * ms};
    w.record(stamps, 100 * ms);
    EXPECT_EQ(w.latencies(), (std::vector<uint64_t>{20 * ms, 10 * ms}));
    EXPECT_EQ(w.invalid(), 1);
    EXPECT_EQ(w.newestLatencies(), (std::vector<uint64_t>{10 * ms}));
    EXPECT_EQ(w.frames(), 1);

    // A present without stamps counts no frame; 0 is "not presented".
    w.record({}, 110 * ms);
    EXPECT_EQ(w.frames(), 1);
    w.record({}, 0);
    EXPECT_EQ(w.unshownFrames(), 1);
}

TEST(InkLatencyWindowTest, UnshownStampsWaitForTheNextPresent) {
    InkLatencyWindow w;
    std::vector<uint64_t> many(513, 5 * ms);
    w.record(many, std::nullopt);
    EXPECT_EQ(w.carry().size(), 512u);
    EXPECT_EQ(w.overflow(), 1);
    const std::vector<uint64_t> own{8 * ms};
    w.record(own, 10 * ms);
    EXPECT_TRUE(w.carry().empty());
    EXPECT_EQ(w.latencies().size(), 513u);
    EXPECT_EQ(w.latencies().back(), 2 * ms);
    EXPECT_EQ(w.newestLatencies(), (std::vector<uint64_t>{2 * ms}));

    // Only unshown frames: no summary, the window still resets, the carried stamps stay.
    InkLatencyWindow idle;
    const std::vector<uint64_t> one{1 * ms};
    idle.record(one, std::nullopt);
    EXPECT_FALSE(idle.isEmpty());
    EXPECT_EQ(idle.summary(16 * ms), std::nullopt);
    EXPECT_TRUE(idle.isEmpty());
    EXPECT_EQ(idle.carry().size(), 1u);
}

TEST(InkLatencyWindowTest, FrameGapsSkipPausesButMeasureFromThem) {
    InkLatencyWindow w;
    w.record({}, 100 * ms);
    w.record({}, 151 * ms);  // 51 ms: a pause
    w.record({}, 167 * ms);  // 16 ms from the pause's end
    w.record({}, 160 * ms);  // earlier: ignored
    EXPECT_EQ(w.frameIntervals(), (std::vector<uint64_t>{16 * ms}));
    EXPECT_EQ(w.lastPresented(), 167 * ms);
}

TEST(InkLatencyWindowTest, SummaryAndLine) {
    InkLatencyWindow w;
    for (uint64_t latency : {40, 10, 30, 20}) {
        const std::vector<uint64_t> stamp{1'000 * ms - latency * ms};
        w.record(stamp, 1'000 * ms);
    }
    auto s = w.summary(25 * ms);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->n, 4);
    EXPECT_EQ(s->p50, 20 * ms);
    EXPECT_EQ(s->p95, 40 * ms);
    EXPECT_EQ(s->max, 40 * ms);
    EXPECT_DOUBLE_EQ(s->withinOneRefresh, 0.5);
    EXPECT_DOUBLE_EQ(s->withinTwoRefreshes, 1.0);
    EXPECT_EQ(s->line(),
              "qa: ink-latency n=4 p50_ms=20.00 p95_ms=40.00 max_ms=40.00 newest_n=4 "
              "newest_p50_ms=20.00 newest_p95_ms=40.00 within1=0.500 within2=1.000 "
              "refresh_ms=25.00 frame_gap_p50_ms=- frames=4 unshown=0 overflow=0 invalid=0");
    EXPECT_TRUE(w.isEmpty());

    // No refresh given and no frame gaps: fractions unknown. Rounding of the hundredths.
    const std::vector<uint64_t> stamp{0};
    w.record(stamp, 23'456'789);
    s = w.summary(0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::isnan(s->withinOneRefresh));
    EXPECT_EQ(s->refreshNanos, std::nullopt);
    EXPECT_NE(s->line().find("p50_ms=23.46 "), std::string::npos);
    EXPECT_NE(s->line().find("within1=- within2=- refresh_ms=-"), std::string::npos);

    // The median frame gap stands in for the refresh period.
    w.record(stamp, 1'016 * ms);  // 16 ms after the last present (1,000 ms)
    s = w.summary(std::nullopt);
    EXPECT_EQ(s->refreshNanos, 16 * ms);
    EXPECT_EQ(s->frameIntervalP50, 16 * ms);
    EXPECT_DOUBLE_EQ(s->withinOneRefresh, 0.0);
}

}  // namespace
}  // namespace vellox::display
