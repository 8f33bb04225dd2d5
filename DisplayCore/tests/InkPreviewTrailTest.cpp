#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "DisplayCore/InkHandoverSignal.h"
#include "DisplayCore/InkPresentPacing.h"
#include "DisplayCore/InkPreviewTrail.h"

namespace vellox::display {
namespace {

using protocol::ClockDomain;
using protocol::ClockOffsetEstimate;
using protocol::MeasuredInterval;

constexpr uint64_t ms = 1'000'000;

ClockOffsetEstimate estimate(int64_t offset, uint64_t uncertainty) {
    return ClockOffsetEstimate{ClockDomain::iPad, ClockDomain::mac, offset, uncertainty,
                               MeasuredInterval::roundTrip(uncertainty * 2)};
}

TEST(InkPreviewPolicyTest, MarginWidthAndEvidence) {
    EXPECT_EQ(InkPreviewPolicy::margin(false), 100 * ms);
    EXPECT_EQ(InkPreviewPolicy::margin(true), 50 * ms);
    EXPECT_EQ(InkPreviewPolicy::width(0.5), 2.5);
    EXPECT_EQ(InkPreviewPolicy::width(4), 3.0);
    EXPECT_EQ(InkPreviewPolicy::width(-1), 2.0);
    EXPECT_EQ(InkPreviewPolicy::width(NAN), 2.0);

    using InkPreviewPolicy::evidence;
    const std::vector<ClockOffsetEstimate> none;
    EXPECT_EQ(evidence(5 * ms, std::nullopt, none), std::nullopt);
    // Without a usable estimate: arrival minus 150 ms, not below 0.
    EXPECT_EQ(evidence(5 * ms, 1'000 * ms, none), InkFrameEvidence{850 * ms});
    EXPECT_EQ(evidence(5 * ms, 100 * ms, none), InkFrameEvidence{0});
    const std::vector<ClockOffsetEstimate> loose{estimate(0, 51 * ms)};
    EXPECT_EQ(evidence(5 * ms, 1'000 * ms, loose), InkFrameEvidence{850 * ms});
    // The single-estimate form trusts whatever it is given.
    EXPECT_EQ(evidence(900 * ms, 1'000 * ms, std::optional{estimate(0, 51 * ms)}),
              InkFrameEvidence{849 * ms});

    // The most certain estimate: capture 2,000 ms on a Mac clock 1,500 ms ahead, ±1 ms.
    const std::vector<ClockOffsetEstimate> two{estimate(1'400 * ms, 10 * ms),
                                               estimate(1'500 * ms, 1 * ms)};
    EXPECT_EQ(evidence(2'000 * ms, 1'000 * ms, two), InkFrameEvidence{499 * ms});
    // Never later than the arrival, never below 0; no capture time falls back to the slack.
    EXPECT_EQ(evidence(2'000 * ms, 300 * ms, two), InkFrameEvidence{300 * ms});
    EXPECT_EQ(evidence(1'000 * ms, 300 * ms, two), InkFrameEvidence{0});
    EXPECT_EQ(evidence(std::nullopt, 1'000 * ms, two), InkFrameEvidence{850 * ms});
    // A Mac clock behind the iPad's moves the capture later.
    EXPECT_EQ(evidence(10 * ms, 1'000 * ms, std::optional{estimate(-20 * ms, 0)}),
              InkFrameEvidence{30 * ms});
}

TEST(InkPreviewTrailTest, RingDropsTheOldestAndAnchorsTheSegment) {
    InkPreviewTrail trail(3);
    EXPECT_FALSE(trail.append(0, NAN, 1, 0));
    EXPECT_FALSE(trail.append(0, 1, 1, INFINITY));
    EXPECT_TRUE(trail.isEmpty());
    trail.append(1, 10, 10, 0);
    trail.append(2, 20, 10, 0);
    trail.append(3, 30, 10, 0);
    trail.append(4, 40, 10, 0);
    EXPECT_EQ(trail.count(), 3);
    EXPECT_EQ(trail.point(0)->sampleNanos, 2u);
    EXPECT_FALSE(trail.point(0)->startsStroke);
    EXPECT_EQ(trail.tailAnchor(), (std::pair{10.0, 10.0}));
    EXPECT_EQ(trail.point(3), std::nullopt);

    // A new stroke: once its first point is the oldest, no anchor.
    trail.endStroke();
    trail.append(5, 50, 50, 0);
    EXPECT_TRUE(trail.point(2)->startsStroke);
    trail.append(6, 60, 50, 0);
    trail.append(7, 70, 50, 0);
    EXPECT_EQ(trail.tailAnchor(), std::nullopt);
    EXPECT_EQ(InkPreviewTrail(1).capacity(), 2);
}

TEST(InkPreviewTrailTest, FadesWhenCoveredOrStalled) {
    InkPreviewTrail trail;
    trail.append(0, 1, 1, 0);
    trail.append(50 * ms, 2, 2, 0);
    EXPECT_EQ(trail.fadeCovered(100 * ms, 200 * ms), 0);  // exactly the margin: not yet
    EXPECT_EQ(trail.fadeCovered(101 * ms, 200 * ms), 1);
    EXPECT_EQ(trail.point(0)->fadeStart, 200 * ms);
    EXPECT_EQ(trail.fadeCovered(101 * ms, 210 * ms), 0);  // already fading: start kept
    EXPECT_DOUBLE_EQ(trail.alpha(*trail.point(0), 240 * ms), 0.5);
    EXPECT_DOUBLE_EQ(trail.alpha(*trail.point(0), 100 * ms), 1.0);
    trail.prune(279 * ms);
    EXPECT_EQ(trail.count(), 2);
    trail.prune(280 * ms);
    EXPECT_EQ(trail.count(), 1);
    EXPECT_TRUE(trail.strokeOpen());

    // Never covered: starts fading 600 ms after its sample, gone 80 ms later.
    trail.prune(649 * ms);
    EXPECT_EQ(trail.point(0)->fadeStart, std::nullopt);
    trail.prune(650 * ms);
    EXPECT_EQ(trail.point(0)->fadeStart, 650 * ms);
    trail.prune(729 * ms);
    EXPECT_EQ(trail.count(), 1);
    trail.prune(730 * ms);
    EXPECT_TRUE(trail.isEmpty());
    EXPECT_FALSE(trail.strokeOpen());

    // Without a fade time a point vanishes at once.
    InkPreviewTrail instant(8, 0, 0, 600 * ms);
    instant.append(0, 1, 1, 0);
    instant.fadeCovered(1, 10);
    EXPECT_EQ(instant.alpha(*instant.point(0), 9), 1.0);
    EXPECT_EQ(instant.alpha(*instant.point(0), 10), 0.0);
    instant.prune(10);
    EXPECT_TRUE(instant.isEmpty());
}

TEST(InkPreviewTrailTest, VerticesMakeAQuadPerVisibleSegment) {
    InkPreviewTrail trail;
    trail.append(0, 100, 100, 0);  // width 2, half width 1
    trail.append(1, 110, 100, 0);
    std::array<InkVertex, 12> buffer{};
    EXPECT_EQ(trail.vertices(buffer, 2, 0, 100), 0u);
    EXPECT_EQ(trail.vertices(buffer, 2, 200, NAN), 0u);
    ASSERT_EQ(trail.vertices(buffer, 2, 200, 200), 12u);

    // The first point starts its stroke: a 2 x 2 square around itself.
    const auto clip = [](double x, double y) {
        return InkVertex{static_cast<float>(x / 200 * 2 - 1), static_cast<float>(1 - y / 200 * 2),
                         1, 0};
    };
    EXPECT_EQ(buffer[0], clip(99, 101));
    EXPECT_EQ(buffer[1], clip(99, 99));
    EXPECT_EQ(buffer[2], clip(101, 101));
    EXPECT_EQ(buffer[5], clip(101, 99));
    // The second runs from the first to itself, lengthened by 1 at both ends.
    EXPECT_EQ(buffer[6], clip(99, 101));
    EXPECT_EQ(buffer[7], clip(99, 99));
    EXPECT_EQ(buffer[8], clip(111, 101));
    EXPECT_EQ(buffer[9], buffer[8]);
    EXPECT_EQ(buffer[10], buffer[7]);
    EXPECT_EQ(buffer[11], clip(111, 99));

    // A quad that does not fit is not begun; a faded point is skipped but still anchors the next.
    std::array<InkVertex, 11> small{};
    EXPECT_EQ(trail.vertices(small, 2, 200, 200), 6u);
    trail.fadeCovered(200 * ms, 0);
    trail.append(200 * ms, 120, 100, 0);
    ASSERT_EQ(trail.vertices(buffer, 100 * ms, 200, 200), 6u);
    EXPECT_EQ(buffer[0], clip(109, 101));
}

TEST(InkPresentPacingTest, TokensFlushesAndOwedPresents) {
    InkPresentPacing pacing;
    EXPECT_TRUE(pacing.mayPresent());
    pacing.didPresent(true, false);
    EXPECT_TRUE(pacing.mayPresent());
    pacing.didPresent(true, false);
    EXPECT_FALSE(pacing.mayPresent());  // both tokens spent: owed
    EXPECT_TRUE(pacing.owed());
    EXPECT_TRUE(pacing.refresh(false));
    EXPECT_EQ(pacing.tokens(), 1);

    pacing.didPresent(true, true);
    EXPECT_FALSE(pacing.owed());
    EXPECT_FALSE(pacing.mayPresent());  // flushed this refresh
    pacing.clearOwed();
    EXPECT_FALSE(pacing.refresh(true));  // the previous refresh flushed
    EXPECT_TRUE(pacing.refresh(true));
    EXPECT_FALSE(pacing.refresh(false));
    EXPECT_EQ(pacing.tokens(), 2);
    pacing.didPresent(false, false);
    EXPECT_TRUE(pacing.owed());
}

TEST(InkHandoverSignalTest, OnlyMovesForward) {
    InkHandoverSignal signal;
    EXPECT_EQ(signal.value(), std::nullopt);
    std::vector<std::thread> threads;
    for (uint64_t t = 1; t <= 4; ++t)
        threads.emplace_back([&signal, t] {
            for (uint64_t i = 0; i < 1'000; ++i)
                signal.raise(t * 1'000 + i);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(signal.value(), 4'999u);
    signal.raise(7);
    EXPECT_EQ(signal.value(), 4'999u);
}

}  // namespace
}  // namespace vellox::display
