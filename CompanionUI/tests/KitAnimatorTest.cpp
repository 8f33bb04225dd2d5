/*
 * Checks how animations run, replace one another and stop under the motion policy, which is shared
 * by the whole process. Tests that need movement hold a PolicyScope, start an animation on an
 * owner and a key, then let Qt's event loop turn so that frames reach the callback. The other test
 * relies on still frames being in force, where a value lands within the call. The last two tests
 * drive the same machinery through a status dot.
 */
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/MacStatus.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vellox::companion {
namespace {

// Restores the tests' still frames whatever a test set.
struct PolicyScope {
    explicit PolicyScope(MotionPolicy policy) { KitAnimator::setPolicy(policy); }
    // Sets still frames rather than the policy found at construction, so scopes do not nest: an
    // inner one ending would stop motion for the outer one too.
    ~PolicyScope() { KitAnimator::setPolicy(MotionPolicy::stillFrames()); }
};

TEST(KitAnimator, ZeroDurationsLandAtOnce) {
    QObject owner;
    std::vector<double> seen;
    KitAnimator::animate(&owner, "x", 0, 10, Timing::easeOut(0.2),
                         [&](double v) { seen.push_back(v); });
    // Exactly one value arrives, the end value 10; the start value 0 is not reported first.
    EXPECT_EQ(seen, std::vector<double>{10});
    EXPECT_FALSE(KitAnimator::running(&owner, "x"));
    KitAnimator::animate(&owner, "pulse", 1, 0.25, KitTimings::dotPulse(),
                         [&](double v) { seen.push_back(v); });
    EXPECT_EQ(seen.back(), 1);  // a repeating animation stands still at its start
}

TEST(KitAnimator, RunsToTheEndAndReplacesByKey) {
    PolicyScope motion(MotionPolicy::standard());
    QObject owner;
    std::vector<double> first, second;
    KitAnimator::animate(&owner, "x", 0, 10, Timing::linear(5),
                         [&](double v) { first.push_back(v); });
    EXPECT_TRUE(KitAnimator::running(&owner, "x"));
    KitAnimator::animate(&owner, "x", 0, 4, Timing::linear(0.03),
                         [&](double v) { second.push_back(v); });
    // The empty check must come first, since back() on an empty vector is undefined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.empty() && second.back() == 4; }, 5000));
    EXPECT_TRUE(first.empty() || first.back() < 10);  // the replaced one never finished
    EXPECT_FALSE(KitAnimator::running(&owner, "x"));
}

TEST(KitAnimator, AnimationsEndWithTheirOwner) {
    PolicyScope motion(MotionPolicy::standard());
    int calls = 0;
    {
        auto owner = std::make_unique<QObject>();
        KitAnimator::animate(owner.get(), "x", 0, 1, Timing::linear(0.05),
                             [&](double) { ++calls; });
    }
    // The event loop first turns here, after the owner is gone, and 120 ms outlasts the 50 ms
    // animation, so a surviving one would have counted.
    QTest::qWait(120);
    EXPECT_EQ(calls, 0);
}

TEST(KitAnimator, WaitingDotPulsesOnlyWithMotion) {
    PolicyScope motion(MotionPolicy::standard());
    MacStatusDot dot(CompanionStatus::Signal::waiting);
    dot.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dot.currentOpacity() < 0.9; }, 5000));
    dot.setSignal(CompanionStatus::Signal::on);
    // No events run between the signal change and this check, so the opacity must return to 1
    // within setSignal itself.
    EXPECT_EQ(dot.currentOpacity(), 1);
    KitAnimator::setPolicy({true, false});  // reduce motion
    dot.setSignal(CompanionStatus::Signal::waiting);
    EXPECT_EQ(dot.currentOpacity(), 1);
    EXPECT_FALSE(KitAnimator::running(&dot, "pulse"));
}

// A waiting dot alone wakes the shared frame timer a few times a second and only while it is
// shown; a slide beside it steps at the full rate until it ends.
TEST(KitAnimator, TheFrameTimerRunsAsOftenAsTheFastestShownAnimationNeeds) {
    PolicyScope motion(MotionPolicy::standard());
    const int pulseInterval = 1000 / KitTimings::pulseStepsPerSecond;
    MacStatusDot dot(CompanionStatus::Signal::waiting);
    EXPECT_EQ(KitAnimator::frameIntervalMillis(), 0) << "a dot never shown does not pulse";
    dot.show();
    ASSERT_TRUE(KitAnimator::running(&dot, "pulse"));
    EXPECT_EQ(KitAnimator::frameIntervalMillis(), pulseInterval);

    QObject owner;
    bool ended = false;
    KitAnimator::animate(&owner, "slide", 0, 1, Timing::linear(0.1),
                         [&](double v) { ended = v == 1; });
    // Integer division gives 16 ms; the faster animation sets the interval for the shared timer.
    EXPECT_EQ(KitAnimator::frameIntervalMillis(), 1000 / 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
    EXPECT_EQ(KitAnimator::frameIntervalMillis(), pulseInterval);

    dot.hide();
    EXPECT_FALSE(KitAnimator::running(&dot, "pulse"));
    EXPECT_EQ(KitAnimator::frameIntervalMillis(), 0);
}

}  // namespace
}  // namespace vellox::companion
