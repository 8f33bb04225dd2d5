/*
 * Exercises the tracker that decides when output needs the user's attention, and the gate that
 * closes on suspend and opens again on resume. The tracker is told what to look after with watch;
 * each update then compares that with what the system reports as held, what the receiver holds
 * itself and the current time. markFailed adds a failure that expires. Times are passed in as
 * nanoseconds, so nothing here has to wait.
 */
#include "PenInputCore/OutputAttention.h"

#include <gtest/gtest.h>

using namespace vellox::probe;
using vellox::protocol::KeyModifiers;

namespace {

const HeldInput primary{true, false, {}};
const HeldInput nothing{};
constexpr uint64_t second = 1'000'000'000;

}  // namespace

TEST(OutputAttentionTracker, AWatchedButtonTheSystemStillHoldsNeedsTheUser) {
    OutputAttentionTracker tracker;
    EXPECT_FALSE(tracker.isActive());
    tracker.watch(primary);
    EXPECT_TRUE(tracker.isActive());
    tracker.update(primary, nothing, 1);
    EXPECT_EQ(tracker.attention, OutputAttention::stillHeld(primary));

    // The receiver's own pen button may be down: that is no stuck input.
    OutputAttentionTracker own;
    own.watch(primary);
    // The second argument is what the receiver holds on purpose. It is taken away from what the
    // system reports, which leaves nothing to watch, so the tracker goes idle.
    own.update(primary, primary, 1);
    EXPECT_EQ(own.attention, std::nullopt);
    EXPECT_TRUE(own.watching.isEmpty());
    EXPECT_FALSE(own.isActive());
}

TEST(OutputAttentionTracker, WatchingOnlyNarrows) {
    OutputAttentionTracker tracker;
    tracker.watch(HeldInput{true, true, KeyModifiers::shift});
    // The watched set is intersected with the reported one: the primary button is up and drops
    // out, and command is held but was never watched, so it is not added.
    tracker.update(HeldInput{false, true, {KeyModifiers::shift, KeyModifiers::command}}, nothing,
                   1);
    EXPECT_EQ(tracker.watching, (HeldInput{false, true, KeyModifiers::shift}));
    // The user presses the primary button again: it is no longer watched, so no attention.
    tracker.update(HeldInput{true, false, {}}, nothing, 2);
    EXPECT_EQ(tracker.attention, std::nullopt);
    EXPECT_TRUE(tracker.watching.isEmpty());
}

TEST(OutputAttentionTracker, AFailureShowsForFiveSeconds) {
    OutputAttentionTracker tracker;
    const uint64_t t = 100 * second;
    tracker.markFailed(t);
    EXPECT_EQ(tracker.attention, OutputAttention::outputFailed());
    tracker.update(nothing, nothing, t + 4'900'000'000);
    EXPECT_EQ(tracker.attention, OutputAttention::outputFailed());
    // The limit is exclusive: at 4.9 s the failure still shows, at exactly 5 s it is gone and its
    // time is cleared too.
    tracker.update(nothing, nothing, t + 5 * second);
    EXPECT_EQ(tracker.attention, std::nullopt);
    EXPECT_EQ(tracker.failedAt, std::nullopt);

    // A clock that steps back does not keep the failure alive.
    tracker.markFailed(t);
    tracker.update(nothing, nothing, t - 1);
    EXPECT_EQ(tracker.attention, std::nullopt);
}

TEST(OutputAttentionTracker, StillHeldOutranksAFailureUntilItClears) {
    OutputAttentionTracker tracker;
    tracker.watch(primary);
    tracker.update(primary, nothing, second);
    // The failure is remembered behind the held button. When the button clears at 4 s the failure
    // is 2 s old and appears; at 7 s it is 5 s old and expires. Its age counts from markFailed,
    // not from when it became visible.
    tracker.markFailed(2 * second);
    EXPECT_EQ(tracker.attention, OutputAttention::stillHeld(primary));
    tracker.update(primary, nothing, 3 * second);
    EXPECT_EQ(tracker.attention, OutputAttention::stillHeld(primary));
    tracker.update(nothing, nothing, 4 * second);
    EXPECT_EQ(tracker.attention, OutputAttention::outputFailed());
    tracker.update(nothing, nothing, 7 * second);
    EXPECT_EQ(tracker.attention, std::nullopt);
}

TEST(SuspendGate, OnlyTheLatestEpochResumes) {
    SuspendGate gate;
    EXPECT_TRUE(gate.isOpen());
    // No suspend has happened yet, so even epoch 0 must not count as a match.
    EXPECT_FALSE(gate.resume(0)) << "resumed a gate that was never suspended";
    EXPECT_EQ(gate.suspend(), 1u);
    EXPECT_EQ(gate.suspend(), 2u);
    // Suspends do not nest. The second one makes epoch 1 stale, and a single resume with epoch 2
    // opens the gate.
    EXPECT_FALSE(gate.resume(1));
    EXPECT_FALSE(gate.isOpen());
    EXPECT_TRUE(gate.resume(2));
    EXPECT_TRUE(gate.isOpen());
    EXPECT_FALSE(gate.resume(2));
    // Numbering goes on after a resume, so an old epoch can never match a later suspend.
    EXPECT_EQ(gate.suspend(), 3u);
}
