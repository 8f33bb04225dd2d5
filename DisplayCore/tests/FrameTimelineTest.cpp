/*
 * Tests the measuring of frame delays across two devices. A timeline holds Mac and iPad
 * timestamps; stages that span both clocks need an offset estimate, which `ClockSync` derives from
 * ping-pong exchanges. `DisplayStatsWindow` collects the stage latencies of several frames and
 * turns them into a report. Where a latency cannot be had, the result is an empty optional and not
 * a zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DisplayCore/FrameTimeline.h"

namespace vellox::display {
namespace {

using protocol::ClockDomain;
using protocol::ClockOffsetEstimate;
using protocol::TimestampPoint;

// The Mac's clock runs 1,000,000 ns ahead of the iPad's; the exchange is exact to 500 ns.
ClockOffsetEstimate estimate() {
    // The offset is the mean of 1,010,500 - 10,000 and 1,010,500 - 11,000, which is 1,000,000. The
    // round trip is 1,000, and half of it is the uncertainty of 500.
    return ClockOffsetEstimate::fromPingPong(ClockDomain::iPad, ClockDomain::mac, 10'000, 1'010'500,
                                             1'010'500, 11'000);
}

TEST(FrameTimelineTest, StagesAndClock) {
    EXPECT_EQ(allFrameStages[1], FrameStage::sendQueue);
    EXPECT_STREQ(label(FrameStage::sendQueue), "send queue");
    EXPECT_STREQ(label(FrameStage::captureToGlass), "capture\u2192glass");
    EXPECT_TRUE(crossesClocks(FrameStage::transport));
    EXPECT_FALSE(crossesClocks(FrameStage::decode));

    EXPECT_EQ(MonotonicClock::nanoseconds(1.5), 1'500'000'000u);
    EXPECT_EQ(MonotonicClock::nanoseconds(0), 0u);
    EXPECT_EQ(MonotonicClock::nanoseconds(2.5e-9), 3u);
    EXPECT_EQ(MonotonicClock::nanoseconds(-0.1), std::nullopt);
    // 2e10 seconds is 2e19 nanoseconds, beyond the unsigned 64-bit maximum of about 1.8e19.
    EXPECT_EQ(MonotonicClock::nanoseconds(2e10), std::nullopt);
    EXPECT_EQ(MonotonicClock::nanoseconds(NAN), std::nullopt);
}

TEST(FrameTimelineTest, LatencyOfEachStage) {
    // Mac instants (clock ahead by 1 ms), then the iPad's receive and decode end, no present.
    FrameTimeline frame = FrameTimeline::make(1'000'000, 1'001'000, 1'003'000, 1'004'000);
    frame.record(TimestampPoint::videoReceive, 7'000);
    frame.record(TimestampPoint::decodeStart, 7'500);
    frame.record(TimestampPoint::decodeEnd, 9'000);
    const auto e = estimate();
    ASSERT_EQ(e.offsetNanoseconds, 1'000'000);

    EXPECT_EQ(frame.latency(FrameStage::captureToEncoded, std::nullopt), 3'000u);
    EXPECT_EQ(frame.latency(FrameStage::sendQueue, std::nullopt), 1'000u);
    EXPECT_EQ(frame.latency(FrameStage::transport, std::nullopt), std::nullopt);
    // The send time 1,004,000 becomes 4,000 on the iPad's clock, and 7,000 - 4,000 = 3,000. Decode
    // runs from the receive and not from `decodeStart`: 9,000 - 7,000 = 2,000.
    EXPECT_EQ(frame.latency(FrameStage::transport, e), 3'000u);
    EXPECT_EQ(frame.latency(FrameStage::decode, e), 2'000u);
    EXPECT_EQ(frame.latency(FrameStage::present, e), std::nullopt);
    EXPECT_EQ(frame.latency(FrameStage::captureToGlass, e), std::nullopt);
    frame.record(TimestampPoint::present, 10'000);
    EXPECT_EQ(frame.latency(FrameStage::captureToGlass, e), 10'000u);

    // A frame that arrives "before" it was sent after correction is not measured.
    FrameTimeline early = FrameTimeline::make(0, 0, 0, 1'010'000);
    // The send time corrects to 10,000, later than this receive at 5,000; a plain unsigned
    // subtraction would wrap to a huge latency.
    early.record(TimestampPoint::videoReceive, 5'000);
    EXPECT_EQ(early.latency(FrameStage::transport, e), std::nullopt);
}

TEST(FrameTimelineTest, ClockSyncKeepsTheNewest64AndPicksTheMostCertain) {
    ClockSync sync;
    sync.add(100, 50, 40, 200);  // responder's clock runs backwards
    sync.add(100, 50, 60, 90);   // pong before ping
    EXPECT_EQ(sync.rejected(), 2);
    EXPECT_TRUE(sync.estimates().empty());
    EXPECT_EQ(sync.bestEstimate(), std::nullopt);

    for (uint64_t i = 0; i < 65; ++i) {
        const uint64_t roundTrip = 10'000'000 - i * 100'000;  // later exchanges are tighter
        sync.add(0, 5'000, 5'000, roundTrip);
    }
    // The 65th exchange overwrites slot 0, leaving `next` at 1. Its round trip is 10,000,000 -
    // 6,400,000 = 3,600,000, the shortest, so it is also the best estimate, with half of that as
    // its uncertainty.
    EXPECT_EQ(sync.estimates().size(), 64u);
    EXPECT_EQ(sync.next(), 1);
    EXPECT_EQ(sync.estimates()[0].uncertaintyNanoseconds, (10'000'000 - 64 * 100'000) / 2u);
    EXPECT_EQ(sync.bestEstimate()->uncertaintyNanoseconds, 3'600'000 / 2u);
    EXPECT_EQ(sync.rejected(), 2);

    ClockSync loose;
    // Half of 4,000,002 is 2,000,001, just over the largest usable uncertainty; 4,000,000 gives
    // 2,000,000 and is accepted.
    loose.add(0, 0, 0, 4'000'002);
    EXPECT_EQ(loose.bestEstimate(), std::nullopt);
    loose.add(0, 0, 0, 4'000'000);
    loose.add(0, 0, 0, 4'000'000);
    EXPECT_EQ(loose.bestEstimate(), loose.estimates()[1]);
}

TEST(FrameTimelineTest, StatsWindowBecomesAReport) {
    DisplayStatsWindow window(1'000, 0);
    EXPECT_EQ(window.recorders().at(FrameStage::decode).capacity(), 1);
    DisplayStatsWindow stats(1'000, 16);
    FrameTimeline frame = FrameTimeline::make(1'000'000, 1'001'000, 1'003'000, 1'004'000);
    frame.record(TimestampPoint::videoReceive, 7'000);
    frame.record(TimestampPoint::decodeEnd, 9'000);
    frame.record(TimestampPoint::present, 10'000);
    // Without an estimate the stages within one clock are still recorded, hence two
    // captureToEncoded values but one transport value, and the frame counts as unmeasured.
    stats.record(frame, std::nullopt);
    stats.record(frame, estimate());
    stats.report().decodeErrors = 3;

    const auto report = stats.finish(1'001'000, estimate());
    EXPECT_EQ(report.windowNanos, 1'000'000u);
    EXPECT_EQ(report.framesPresented, 2u);
    EXPECT_EQ(report.framesUnmeasured, 1u);
    EXPECT_EQ(report.decodeErrors, 3u);
    EXPECT_EQ(report.offsetUncertainty, 500u);
    EXPECT_EQ(report.stages.at(FrameStage::captureToEncoded).count(), 2u);
    EXPECT_EQ(report.stages.at(FrameStage::transport).count(), 1u);
    EXPECT_EQ(report.stages.at(FrameStage::captureToGlass).max(), 10'000u);

    // The window restarted at the finish, empty, with the same capacity.
    EXPECT_EQ(stats.start(), 1'001'000u);
    EXPECT_EQ(stats.report(), ReceiverReport{});
    EXPECT_EQ(stats.recorders().at(FrameStage::decode).capacity(), 16);
    // This is one nanosecond before the window's start: the length is held at 0 and does not wrap
    // around.
    const auto empty = stats.finish(1'000'999, std::nullopt);
    EXPECT_EQ(empty.windowNanos, 0u);
    EXPECT_TRUE(empty.stages.empty());
}

}  // namespace
}  // namespace vellox::display
