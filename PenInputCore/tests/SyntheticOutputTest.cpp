/*
 * Checks how SyntheticOutput presses, holds and lifts keys, modifiers and the secondary button,
 * with a RecordingEventSink in place of a desktop. The sink logs what is posted and can throw at
 * or skip the post with a chosen zero-based index, so a test can break one exact step.
 * SyntheticOutput keeps the record of what it may have left down, while the sink, handed to each
 * call, supplies the modifiers the user holds. The tests therefore compare two sides: the inputs
 * posted, with their flags, and what the object still counts as held.
 */
#include "PenInputCore/SyntheticOutput.h"
#include "PenInputCore/RecordingEventSink.h"

#include <gtest/gtest.h>

using namespace vellox::probe;
using vellox::protocol::KeyModifiers;

namespace {

using Input = SyntheticInput;
const ModifierKey shift = ModifierKey::shift;
const ModifierKey command = ModifierKey::command;
// The set form that the operations take; `command` above names the single key in a posted input.
const KeyModifiers cmd = KeyModifiers::command;
const KeyModifiers shiftCmd{KeyModifiers::shift, KeyModifiers::command};
constexpr uint64_t cmdFlags = 0x100008;
constexpr uint64_t shiftFlags = 0x20002;
// The bits of both sets together: 0x100008 | 0x20002 = 0x12000A.
constexpr uint64_t shiftCmdFlags = 0x12000A;
constexpr uint16_t keyZ = 6;
constexpr uint16_t space = 49;

// Equal on every call, so a press and a release built in different places can be compared with ==.
PenSample sample() {
    return PenSample({40, 50}, {10, 20}, 0, Tilt(), 0);
}

// A failure yields a count of -1, which no test expects, so the caller's own check fails as well
// and no null pointer is read.
SyntheticOutput::Posted posted(const SyntheticOutput::Outcome& outcome) {
    const auto* p = std::get_if<SyntheticOutput::Posted>(&outcome);
    EXPECT_NE(p, nullptr) << "the operation failed";
    return p ? *p : SyntheticOutput::Posted{-1};
}

}  // namespace

TEST(SyntheticOutput, ATapPressesMissingModifiersAroundTheKey) {
    RecordingEventSink sink;
    SyntheticOutput output;
    // Two modifier presses, key down, key up and two modifier releases make 6.
    EXPECT_EQ(posted(output.tap(keyZ, shiftCmd, sink)).count, 6);
    // Modifiers are lifted in the reverse of the order they were pressed. Each event carries the
    // flags that hold after it, so the command release shows shift alone and the shift release
    // shows 0.
    EXPECT_EQ(
        sink.postedSynthetic(),
        (std::vector<Input>{
            Input::modifier(shift, true, shiftFlags), Input::modifier(command, true, shiftCmdFlags),
            Input::key(keyZ, true, shiftCmdFlags), Input::key(keyZ, false, shiftCmdFlags),
            Input::modifier(command, false, shiftFlags), Input::modifier(shift, false, 0)}));
    // A completed tap leaves no trace in the state, so a later release finds nothing to lift.
    EXPECT_EQ(output, SyntheticOutput{});
}

TEST(SyntheticOutput, ModifiersTheUserHoldsAreNeverPressed) {
    RecordingEventSink sink;
    sink.setHeldModifiers(cmd);
    SyntheticOutput output;
    EXPECT_EQ(posted(output.tap(keyZ, cmd, sink)).count, 2);
    EXPECT_EQ(sink.postedSynthetic(), (std::vector<Input>{Input::key(keyZ, true, cmdFlags),
                                                          Input::key(keyZ, false, cmdFlags)}));
    EXPECT_EQ(posted(output.holdModifiers(cmd, 5, sink)).count, 0);
    EXPECT_FALSE(output.wouldPressModifiers(cmd, sink));
    // Shift is missing from what the user holds, and one missing modifier is enough.
    EXPECT_TRUE(output.wouldPressModifiers(shiftCmd, sink));
    EXPECT_EQ(posted(output.releaseModifiers(cmd, sink)).count, 0) << "released the user's key";
    // A modifier key is no key to tap.
    EXPECT_EQ(posted(output.tap(56, {}, sink)).count, 0);
    // Still the 2 posts of the first tap: the hold, the release and the tap of 56 added none.
    EXPECT_EQ(sink.postCount(), 2u);
}

TEST(SyntheticOutput, AThrowAtEveryStepOfATapReleasesWhatMayBeDown) {
    struct Case {
        Input failing;
        std::vector<Input> released;
    };
    // A case's index is also the index of the post that throws: command down, Z down, Z up,
    // command up. A press that threw is released as though it had landed, and a release that threw
    // is posted again.
    const Case cases[] = {
        {Input::modifier(command, true, cmdFlags), {Input::modifier(command, false, 0)}},
        {Input::key(keyZ, true, cmdFlags),
         {Input::key(keyZ, false, cmdFlags), Input::modifier(command, false, 0)}},
        {Input::key(keyZ, false, cmdFlags),
         {Input::key(keyZ, false, cmdFlags), Input::modifier(command, false, 0)}},
        {Input::modifier(command, false, 0), {Input::modifier(command, false, 0)}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        RecordingEventSink sink;
        sink.throwAtPost(i, "no access");
        SyntheticOutput output;
        auto outcome = output.tap(keyZ, cmd, sink);
        const auto* failed = std::get_if<SyntheticOutput::Failed>(&outcome);
        ASSERT_NE(failed, nullptr) << "throw at post " << i;
        EXPECT_EQ(failed->input, cases[i].failing) << i;
        EXPECT_EQ(failed->release.posted, cases[i].released) << i;
        EXPECT_TRUE(failed->release.failures.empty()) << i;
        // HeldInput has no place for keys, so the release of Z shows only in `posted`.
        EXPECT_EQ(failed->release.lifted, (HeldInput{false, false, cmd})) << i;
        EXPECT_FALSE(output.holdsOutput()) << i;
    }
}

TEST(SyntheticOutput, ReleaseAllGoesOnPastEveryFailure) {
    // Space and Z held with shift and command down, and a secondary click stuck down.
    const std::vector<Input> order{
        Input::secondaryButton(false, sample()), Input::key(keyZ, false, shiftCmdFlags),
        Input::key(space, false, shiftCmdFlags), Input::modifier(command, false, shiftFlags),
        Input::modifier(shift, false, 0)};
    // The last round, with failing at 5, breaks nothing and checks the plain release.
    for (std::size_t failing = 0; failing <= order.size(); ++failing) {
        RecordingEventSink sink;
        SyntheticOutput output;
        ASSERT_EQ(posted(output.holdModifiers(shiftCmd, 1, sink)).count, 2);
        ASSERT_EQ(posted(output.holdKey(space, 2, sink)).count, 1);
        ASSERT_EQ(posted(output.holdKey(keyZ, 3, sink)).count, 1);
        // Set by hand, because a click that succeeds leaves nothing held.
        output.secondaryMayBeDown = true;
        output.secondarySample = sample();
        // The holds have posted 4 inputs by now, so the release starts at index 4; with failing at
        // 2, post 6 throws.
        const std::size_t before = sink.postCount();
        if (failing < order.size()) sink.throwAtPost(before + failing, "device gone");

        auto release = output.releaseAll(sink);
        // The same in every round: what was held is listed even when its release failed.
        EXPECT_EQ(release.lifted, (HeldInput{false, true, shiftCmd}));
        std::vector<Input> expected;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i != failing) expected.push_back(order[i]);
        }
        // A command that stayed down is still in the flags of the shift release.
        if (failing == 3) expected.back() = Input::modifier(shift, false, cmdFlags);
        EXPECT_EQ(release.posted, expected) << "failing " << failing;
        if (failing < order.size()) {
            ASSERT_EQ(release.failures.size(), 1u);
            EXPECT_EQ(release.failures[0],
                      (SyntheticReleaseFailure{order[failing], "device gone"}));
            EXPECT_TRUE(output.holdsOutput()) << "forgot what failed to release";
            // The next release lifts only what is left.
            auto again = output.releaseAll(sink);
            EXPECT_EQ(again.posted.size(), 1u) << "failing " << failing;
            EXPECT_TRUE(again.failures.empty());
        } else {
            EXPECT_TRUE(release.failures.empty());
        }
        EXPECT_FALSE(output.holdsOutput());
        EXPECT_TRUE(output.keysHeld.empty());
    }
}

TEST(SyntheticOutput, HoldsRefreshAndGoQuiet) {
    RecordingEventSink sink;
    SyntheticOutput output;
    EXPECT_EQ(posted(output.holdModifiers(KeyModifiers::shift, 100, sink)).count, 1);
    // A repeated hold posts nothing, yet it moves the time from which quiet is measured.
    EXPECT_EQ(posted(output.holdModifiers(KeyModifiers::shift, 200, sink)).count, 0);
    EXPECT_EQ(output.lastHoldNanos, 200u);
    EXPECT_EQ(posted(output.releaseModifiers(KeyModifiers::option, sink)).count, 0);

    EXPECT_EQ(posted(output.holdKey(space, 300, sink)).count, 1);
    EXPECT_EQ(sink.postedSynthetic().back(), Input::key(space, true, shiftFlags));
    EXPECT_EQ(posted(output.holdKey(space, 400, sink)).count, 0);
    EXPECT_FALSE(output.isNotHolding(space));
    EXPECT_EQ(output.heldInput(), (HeldInput{false, false, KeyModifiers::shift}));

    constexpr uint64_t quiet = 350'000'000;
    // The gap must exceed quiet. The last hold came at 400, so 400 + quiet is still too early and
    // one nanosecond more releases.
    EXPECT_EQ(output.releaseIfQuiet(400 + quiet, quiet, sink), std::nullopt);
    // With unsigned times, 399 - 400 would wrap to a huge gap and release a fresh hold.
    EXPECT_EQ(output.releaseIfQuiet(399, quiet, sink), std::nullopt) << "a clock that stepped back";
    auto release = output.releaseIfQuiet(400 + quiet + 1, quiet, sink);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, (std::vector<Input>{Input::key(space, false, shiftFlags),
                                                   Input::modifier(shift, false, 0)}));
    EXPECT_TRUE(output.isNotHolding(space));
    EXPECT_EQ(output.releaseIfQuiet(UINT64_MAX, quiet, sink), std::nullopt) << "nothing held";

    // A held key is released on its own, with the flags of what is still held.
    output.holdModifiers(KeyModifiers::option, 500, sink);
    output.holdKey(space, 500, sink);
    EXPECT_EQ(posted(output.releaseKey(space, sink)).count, 1);
    EXPECT_EQ(sink.postedSynthetic().back(), Input::key(space, false, 0x80020));
    EXPECT_EQ(posted(output.releaseKey(space, sink)).count, 0);
    EXPECT_EQ(posted(output.releaseModifiers(KeyModifiers::option, sink)).count, 1);
    EXPECT_FALSE(output.holdsOutput());
}

TEST(SyntheticOutput, ASecondaryClickThatFailsIsReleasedWhereItHappened) {
    RecordingEventSink sink;
    // Only post 0 throws, so the release that follows gets through and the second click below can
    // use the same sink.
    sink.throwAtPost(0);
    SyntheticOutput output;
    auto outcome = output.secondaryClick(sample(), sink);
    const auto* failed = std::get_if<SyntheticOutput::Failed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->input, Input::secondaryButton(true, sample()));
    EXPECT_EQ(failed->release.posted,
              (std::vector<Input>{Input::secondaryButton(false, sample())}));
    // The second flag is the secondary button, reported as lifted although its press threw.
    EXPECT_EQ(failed->release.lifted, (HeldInput{false, true, {}}));
    EXPECT_FALSE(output.secondaryMayBeDown);

    SyntheticOutput clean;
    EXPECT_EQ(posted(clean.secondaryClick(sample(), sink)).count, 2);
    // The sample outlives the click, so its presence does not mean that the button is down.
    EXPECT_EQ(clean.secondarySample, sample());
    EXPECT_FALSE(clean.holdsOutput());
    // A sink that leaves inputs out counts none of them.
    RecordingEventSink skipping;
    skipping.skipPost(0);
    EXPECT_EQ(posted(SyntheticOutput{}.secondaryClick(sample(), skipping)).count, 1);
}
