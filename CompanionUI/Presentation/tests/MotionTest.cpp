/*
 * Checks how elapsed seconds become animation progress: a timing turns time into a fraction of its
 * duration, bends it with a curve and, for repeating timings, runs it forwards and back. The kit's
 * own timings and the status dot's opacity are tested on top of that. Time is passed in as a plain
 * number, so nothing here waits or reads a clock.
 */
#include "CompanionUI/Presentation/Motion.h"

#include <gtest/gtest.h>

#include <limits>

namespace vellox::companion {
namespace {

TEST(Motion, CurvesStartAndEndInPlaceAndBendTheRightWay) {
    for (auto timing : {Timing::linear(1), Timing::easeIn(1), Timing::easeOut(1),
                        Timing::easeInOut(1), KitTimings::switchMarker(false)}) {
        EXPECT_NEAR(timing.ease(0), 0, 1e-6);
        EXPECT_NEAR(timing.ease(1), 1, 1e-6);
        // Input outside 0 to 1 is held at the nearer end, so a late or early frame cannot
        // overshoot.
        EXPECT_NEAR(timing.ease(-3), 0, 1e-6);
        EXPECT_NEAR(timing.ease(4), 1, 1e-6);
    }
    EXPECT_NEAR(Timing::easeInOut(1).ease(0.5), 0.5, 1e-6);
    EXPECT_LT(Timing::easeIn(1).ease(0.25), 0.25);
    EXPECT_GT(Timing::easeOut(1).ease(0.25), 0.25);
    // The springy switch curve covers most of the way early.
    EXPECT_GT(KitTimings::switchMarker(false).ease(0.25), 0.7);
}

TEST(Motion, SwitchTimingDependsOnReduceMotion) {
    EXPECT_EQ(KitTimings::switchMarker(true), Timing::easeInOut(0.2));
    Timing springy = KitTimings::switchMarker(false);
    EXPECT_DOUBLE_EQ(springy.duration, 0.28);
    EXPECT_EQ(springy.curve, Timing::Curve::cubicBezier);
    EXPECT_DOUBLE_EQ(springy.x1, 0.2);
    EXPECT_DOUBLE_EQ(springy.y1, 0.8);
    EXPECT_DOUBLE_EQ(springy.x2, 0.2);
    EXPECT_DOUBLE_EQ(springy.y2, 1.0);
}

TEST(Motion, ProgressOverTimeAndRepeats) {
    Timing once = Timing::linear(0.08);
    EXPECT_DOUBLE_EQ(once.progress(0), 0);
    EXPECT_NEAR(once.progress(0.04), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(once.progress(1), 1);
    EXPECT_TRUE(once.finished(0.08));
    EXPECT_FALSE(once.finished(0.07));
    // A zero duration counts as finished at once with full progress, so 0 / 0 never reaches the
    // result.
    EXPECT_TRUE(Timing::linear(0).finished(0));
    EXPECT_DOUBLE_EQ(Timing::linear(0).progress(0), 1);

    Timing pulse = KitTimings::dotPulse();
    // A repeating timing never finishes, so whoever drives it cannot wait for its end. One way
    // takes 0.55 s and a full cycle 1.10 s.
    EXPECT_FALSE(pulse.finished(100));
    EXPECT_NEAR(pulse.progress(0.55), 1, 1e-6);      // faded out
    EXPECT_NEAR(pulse.progress(1.10), 0, 1e-6);      // back
    EXPECT_NEAR(pulse.progress(0.275), 0.5, 1e-6);   // halfway out, eased symmetrically
    EXPECT_NEAR(pulse.progress(0.825), 0.5, 1e-6);   // halfway back
    // A time that is not a number reads as the start of the animation.
    EXPECT_DOUBLE_EQ(pulse.progress(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Motion, StatusDotPulsesOnlyWhileWaitingWithMotion) {
    // Opacity falls from 1 to 0.25 as the pulse progresses. At 1.65 s the second cycle is 0.55 s
    // old, so the dot is at its faintest again. Reduced motion or not waiting keeps it at 1, even
    // at 0.55 s.
    struct Case {
        bool waiting, reduce;
        double t, opacity;
    } cases[] = {
        {true, false, 0, 1},      {true, false, 0.55, 0.25}, {true, false, 1.1, 1},
        {true, false, 1.65, 0.25}, {true, true, 0.55, 1},    {false, false, 0.55, 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(statusDotOpacity(c.waiting, c.reduce, c.t), c.opacity, 1e-6) << c.t;
}

}  // namespace
}  // namespace vellox::companion
