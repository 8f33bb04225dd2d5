/*
 * Checks the guide that leads the user to the accessibility permission, and the timeline of the
 * looping animation that shows how to turn it on. The guide tests cover the effects of an ask,
 * what survives a save and load, and how the stage follows the system's answer. The timeline tests
 * pin the phase at a given time, how long a frame may stay unchanged, and the switch position
 * derived from a phase.
 */
#include "VelloxCompanionCore/AccessibilityGuide.h"

#include "Platform/MemoryDefaultsStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellox::companion;
using Effect = AccessibilityGuide::Effect;
using Stage = AccessibilityGuide::Stage;
using vellox::platform::MemoryDefaultsStore;

namespace {

TEST(AccessibilityGuide, ThePromptIsShownOnlyOnTheFirstAskEver) {
    AccessibilityGuide guide(false, false);
    EXPECT_EQ(guide.enable(), (std::vector{Effect::showSystemPrompt, Effect::openSettingsPage}));
    EXPECT_EQ(guide.stage, Stage::waiting);
    EXPECT_TRUE(guide.promptShown);
    EXPECT_EQ(guide.enable(), std::vector{Effect::openSettingsPage});

    // An ask while already granted still opens the settings page, but it neither shows the prompt
    // nor marks it as shown, so the first real ask keeps its prompt.
    AccessibilityGuide granted(true, false);
    EXPECT_EQ(granted.enable(), std::vector{Effect::openSettingsPage});
    EXPECT_EQ(granted.stage, Stage::allowed);
    EXPECT_FALSE(granted.promptShown);
}

TEST(AccessibilityGuide, RemembersTheShownPromptAcrossLaunches) {
    MemoryDefaultsStore defaults;
    EXPECT_EQ(AccessibilityGuide::load(false, defaults), AccessibilityGuide(false, false));

    AccessibilityGuide guide = AccessibilityGuide::load(false, defaults);
    guide.enable();
    guide.save(defaults);
    // The key is spelled out here so that renaming it fails the test; a new name would forget the
    // flags already stored and show the prompt again.
    EXPECT_EQ(defaults.object("accessibility.prompt.shown.v1"),
              vellox::platform::DefaultsValue(true));

    AccessibilityGuide next = AccessibilityGuide::load(false, defaults);
    // The first guide was waiting when it was saved, yet the loaded one is off: the prompt flag is
    // kept, the wait is not.
    EXPECT_EQ(next.stage, Stage::off);
    EXPECT_TRUE(next.promptShown);
    EXPECT_EQ(next.enable(), std::vector{Effect::openSettingsPage});

    EXPECT_EQ(AccessibilityGuide::load(true, defaults).stage, Stage::allowed);
}

TEST(AccessibilityGuide, FollowsTheSystemsAnswer) {
    struct Case {
        Stage before;
        bool granted;
        Stage after;
        bool became;
    };
    // Only a step from off or waiting to allowed reports true, so a repeated grant is not
    // announced twice. A refusal ends allowed but leaves waiting as it is.
    const Case cases[] = {
        {Stage::off, true, Stage::allowed, true},
        {Stage::waiting, true, Stage::allowed, true},
        {Stage::allowed, true, Stage::allowed, false},
        {Stage::allowed, false, Stage::off, false},
        {Stage::waiting, false, Stage::waiting, false},
        {Stage::off, false, Stage::off, false},
    };
    for (const auto& c : cases) {
        AccessibilityGuide guide;
        guide.stage = c.before;
        EXPECT_EQ(guide.trustChanged(c.granted), c.became);
        EXPECT_EQ(guide.stage, c.after);
    }
}

namespace Timeline = AccessibilityHowToTimeline;
using Kind = Timeline::Phase::Kind;

TEST(AccessibilityHowToTimeline, PhasesOfOneLoop) {
    struct Case {
        double t;
        Kind kind;
        double progress;
        double still;  // seconds the frame stays as it is
    };
    // One loop lasts 4 s, with phases starting at 0, 0.6, 1.5, 1.7, 1.9 and 3.5 s. At 1.05 s the
    // approach is halfway, and easing gives 1 - 0.5^3 = 0.875; the reset is linear, so its middle
    // is 0.5. Times outside the loop wrap: -0.5 becomes 3.5, and 41.05 becomes 1.05 after ten
    // loops.
    const Case cases[] = {
        {0, Kind::rest, 0, 0.6},           {0.6, Kind::approach, 0, 0},
        {1.05, Kind::approach, 0.875, 0},  {1.5, Kind::press, 0, 0.2},
        {1.7, Kind::slide, 0, 0},          {1.8, Kind::slide, 0.875, 0},
        {1.9, Kind::on, 0, 1.6},           {2.6, Kind::on, 0, 0.9},
        {3.5, Kind::reset, 0, 0},          {3.75, Kind::reset, 0.5, 0},
        {4.0, Kind::rest, 0, 0.6},         {-0.5, Kind::reset, 0, 0},
        {41.05, Kind::approach, 0.875, 0},
    };
    for (const auto& c : cases) {
        const auto phase = Timeline::phase(c.t);
        EXPECT_EQ(phase.kind, c.kind) << c.t;
        EXPECT_NEAR(phase.progress, c.progress, 1e-9) << c.t;
        // A still picture is the same frame until it moves again, and then it moves.
        EXPECT_NEAR(Timeline::stillFor(c.t), c.still, 1e-9) << c.t;
        if (c.still > 0) {
            // The two margins keep clear of rounding at the exact boundary: just before it the
            // phase must be equal, and 10 ms after it the phase must differ.
            EXPECT_EQ(Timeline::phase(c.t + c.still - 1e-6), phase) << c.t;
            EXPECT_NE(Timeline::phase(c.t + c.still + 0.01), phase) << c.t;
        }
    }
    // With no usable time there is no next change to wait for, so the wait is endless.
    EXPECT_EQ(Timeline::stillFor(std::numeric_limits<double>::quiet_NaN()),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(Timeline::phase(Timeline::holdFrame), Timeline::Phase::on());
    // Values that cannot be wrapped into the loop fall back to the resting picture.
    for (double t :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(Timeline::phase(t), Timeline::Phase::rest());
    }
}

TEST(AccessibilityHowToTimeline, EasingAndTheSwitch) {
    // Input outside 0 to 1 is clamped and NaN counts as 0, so a bad progress cannot throw the
    // drawing off.
    EXPECT_EQ(Timeline::easeOut(std::nan("")), 0);
    EXPECT_EQ(Timeline::easeOut(-1), 0);
    EXPECT_EQ(Timeline::easeOut(0.5), 0.875);
    EXPECT_EQ(Timeline::easeOut(7), 1);

    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::rest()), 0);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::approach(0.9)), 0);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::press()), 0);
    // The switch follows the slide directly and the reset in reverse, 1 - 0.25 = 0.75. A reset at
    // 0 gives 1, the same as the on phase before it, so the switch does not jump.
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::slide(0.4)), 0.4);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::slide(-0.4)), 0);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::slide(2)), 1);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::on()), 1);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::reset(0.25)), 0.75);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::reset(0)), 1);
    EXPECT_EQ(Timeline::switchOn(Timeline::Phase::reset(3)), 0);
}

}  // namespace
