/*
 * Drives three small state machines with hand-made nanosecond clock readings, so each time limit
 * can be tested to the exact nanosecond without sleeping. PictureLiveness takes events (open,
 * received, decoded, close) and derives its state from the time it is asked about; tick also takes
 * the state last shown and returns what has to change on the move to the new one. FrameRepair
 * measures how long a repair has been owed, and DecoderEpoch decides whether a frame may enter the
 * current decoder. The generation number ties them together in idea: work begun before an open,
 * close or reset must not count afterwards.
 */
#include "DisplayCore/PictureLiveness.h"
#include "DisplayCore/DecoderEpoch.h"
#include "DisplayCore/FrameRepair.h"

#include <gtest/gtest.h>

using namespace vellox::display;
using State = PictureLiveness::State;

namespace {
constexpr uint64_t ms = 1'000'000;
// Well above zero, so that tests can step back in time, as in t0 - 5 * ms, without wrapping the
// unsigned value.
constexpr uint64_t t0 = 50'000 * ms;
}  // namespace

TEST(PictureLiveness, OpensConnectingThenLiveThenStalled) {
    PictureLiveness liveness;
    EXPECT_EQ(liveness.state(t0), State::waiting());
    const auto generation = liveness.open(t0);
    EXPECT_EQ(generation, 1u);
    EXPECT_EQ(liveness.state(t0 + 1000 * ms), State::connecting());  // exactly 1 s: not stalled
    EXPECT_EQ(liveness.state(t0 + 1000 * ms + 1), State::stalled());

    liveness.decoded(generation - 1, 7);  // from before the open: ignored
    EXPECT_FALSE(liveness.hasDecoded());
    // The call above reported stalled for a later time, yet an earlier time gives connecting
    // again: asking for the state does not latch it.
    EXPECT_EQ(liveness.state(t0), State::connecting());

    liveness.decoded(generation, 7);
    EXPECT_EQ(liveness.state(t0 + 10 * ms), State::live());
    liveness.decoded(generation, 5);  // older id never replaces the newest
    EXPECT_EQ(liveness.lastFrameID(), 7u);
    liveness.received(t0 - 5 * ms);  // a late clock reading never moves lastReceive back
    EXPECT_EQ(liveness.lastReceive(), t0);
}

TEST(PictureLiveness, RecoveryAfterSilenceEndsOnANewerFrame) {
    PictureLiveness liveness;
    const auto g = liveness.open(t0);
    liveness.decoded(g, 100);

    liveness.received(t0 + 1000 * ms);  // exactly 1 s: no gap
    EXPECT_FALSE(liveness.isRecovering());
    const uint64_t back = t0 + 2500 * ms;  // 1.5 s of silence
    // The last bytes came at t0 + 1000 ms, so the silence here is one nanosecond short of 1.5 s,
    // past the 1 s limit.
    EXPECT_EQ(liveness.tick(State::live(), back - 1).state, State::stalled());
    // Recovery is started by the arrival that ends the gap, because received compares the new time
    // with the previous one before moving it forward.
    liveness.received(back);
    EXPECT_TRUE(liveness.isRecovering());
    auto effects = liveness.tick(State::stalled(), back + 10 * ms);
    EXPECT_EQ(effects.state, State::recovering());
    EXPECT_TRUE(effects.requestKeyframe);
    EXPECT_FALSE(effects.clearPicture);

    liveness.decoded(g, 100);  // equal id: still recovering
    liveness.decoded(g, 99);   // older: still recovering
    EXPECT_TRUE(liveness.isRecovering());
    // The newest frame before the gap was 100, so 101 is the first id that proves the decoder has
    // moved on.
    liveness.decoded(g, 101);
    EXPECT_FALSE(liveness.isRecovering());
    effects = liveness.tick(State::recovering(), back + 20 * ms);
    EXPECT_EQ(effects.state, State::live());
    EXPECT_FALSE(effects.requestKeyframe);
}

TEST(PictureLiveness, RecoveryTimesOutAndFrameIdsWrap) {
    PictureLiveness liveness;
    const auto g = liveness.open(t0);
    liveness.decoded(g, 4'294'967'295u);
    // A gap of 1.5 s, long enough for the next received call to start recovery.
    const uint64_t back = t0 + 1500 * ms;
    liveness.received(back);
    // Bytes keep flowing, but no newer frame decodes for more than 2 s.
    for (uint64_t t = back; t <= back + 2000 * ms; t += 500 * ms)
        liveness.received(t);
    // Bytes last arrived at this very time, so silence cannot explain the change one nanosecond
    // later: recovery has its own 2 s limit, counted from back.
    EXPECT_EQ(liveness.state(back + 2'000'000'000), State::recovering());
    EXPECT_EQ(liveness.state(back + 2'000'000'001), State::stalled());
    // It keeps asking for a key frame while bytes flow.
    EXPECT_TRUE(liveness.tick(State::stalled(), back + 2'000'000'001).requestKeyframe);

    liveness.decoded(g, 0);  // wrapped: newer than 4,294,967,295
    EXPECT_FALSE(liveness.isRecovering());
    EXPECT_EQ(liveness.lastFrameID(), 0u);
}

TEST(PictureLiveness, RecoveryWithNothingDecodedBeforeTheGapEndsOnAnyFrame) {
    PictureLiveness liveness;
    const auto g = liveness.open(t0);
    // Three seconds without bytes start recovery although no frame was ever decoded, so there is
    // no earlier id for frame 1 to beat.
    liveness.received(t0 + 3000 * ms);
    ASSERT_TRUE(liveness.isRecovering());
    liveness.decoded(g, 1);
    EXPECT_FALSE(liveness.isRecovering());
}

TEST(PictureLiveness, ClosingClearsAShownPictureOnly) {
    PictureLiveness liveness;
    auto g = liveness.open(t0);
    liveness.decoded(g, 1);
    liveness.close(std::nullopt);
    // Closing moves the generation on as well, which is why the late decode for g further down has
    // no effect.
    EXPECT_EQ(liveness.generation(), g + 1);
    auto effects = liveness.tick(State::live(), t0 + ms);
    EXPECT_EQ(effects.state, State::waiting());
    EXPECT_TRUE(effects.clearPicture);
    EXPECT_FALSE(effects.requestKeyframe);
    // The caller hands back the state it now shows, so the clear is asked for once and not on each
    // later tick.
    EXPECT_FALSE(liveness.tick(State::waiting(), t0 + ms).clearPicture);
    liveness.decoded(g, 2);  // closed: ignored
    // Nearly five seconds after the last activity, but a closed stream does not enter recovery.
    liveness.received(t0 + 5000 * ms);
    EXPECT_FALSE(liveness.hasDecoded());
    EXPECT_FALSE(liveness.isRecovering());

    g = liveness.open(t0 + 10 * ms);
    liveness.close(std::string("The Mac stopped sharing."));
    // No frame was decoded in this opening, and the clear is still requested: it follows from
    // leaving an open state for a closed one.
    effects = liveness.tick(State::connecting(), t0 + 20 * ms);
    EXPECT_EQ(effects.state, State::disconnected("The Mac stopped sharing."));
    EXPECT_NE(effects.state, State::disconnected("other"));
    EXPECT_TRUE(effects.clearPicture);

    // The reason is kept but not shown while open.
    liveness.open(t0 + 30 * ms);
    EXPECT_EQ(liveness.state(t0 + 30 * ms), State::connecting());

    struct Case {
        State from, to;
        bool clears;
    };
    // Going from open to closed clears. Moving between two closed states does not, and neither
    // does a stall, so the last picture stays up while the stream is open.
    const Case cases[] = {
        {State::stalled(), State::disconnected("x"), true},
        {State::recovering(), State::waiting(), true},
        {State::disconnected("x"), State::waiting(), false},
        {State::live(), State::stalled(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(State::clearsPicture(c.from, c.to), c.clears);
}

// The first argument says whether a repair is owed and the second whether the pipeline is idle.
// The debt is dated from the first update that reports it, and firing clears it.
TEST(FrameRepair, FiresOnceAfterTwoHundredMillisecondsWhileIdle) {
    FrameRepair repair;
    const uint64_t t = t0;
    EXPECT_FALSE(repair.update(true, true, t));
    EXPECT_FALSE(repair.update(true, true, t + 199'999'999));
    EXPECT_FALSE(repair.update(true, false, t + 300 * ms));  // busy: never fires
    EXPECT_TRUE(repair.update(true, true, t + 300 * ms));
    EXPECT_FALSE(repair.owedSince);
    EXPECT_FALSE(repair.update(true, true, t + 300 * ms));  // a fresh debt starts here
    EXPECT_EQ(repair.owedSince, t + 300 * ms);

    FrameRepair exact;
    // The debt starts while busy, and that time counts: exactly 200 ms later the first idle update
    // fires.
    exact.update(true, false, t);
    EXPECT_TRUE(exact.update(true, true, t + 200'000'000));

    FrameRepair cancelled;
    cancelled.update(true, true, t);
    EXPECT_FALSE(cancelled.update(false, true, t + 500 * ms));
    EXPECT_FALSE(cancelled.owedSince);
    // The cancelled debt began 600 ms ago, but this update opens a new one with age zero.
    EXPECT_FALSE(cancelled.update(true, true, t + 600 * ms));

    FrameRepair backwards;  // a reading earlier than the debt never fires
    backwards.update(true, true, t);
    // With unsigned times, a plain subtraction would wrap to a huge age here and fire at once.
    EXPECT_FALSE(backwards.update(true, true, t - 500 * ms));
}

TEST(DecoderEpoch, WaitsForAKeyFrameAndDropsOtherGenerations) {
    using Decode = DecoderEpoch::Decode;
    DecoderEpoch epoch;
    epoch.reset(3);
    struct Step {
        uint64_t generation;
        bool key;
        DecoderEpoch::Decision expected;
    };
    // The steps share one epoch and depend on their order: the key frame in the third step is what
    // lets the delta frame in the fourth through. The last step shows that a higher generation is
    // stale too, since the match is on equality.
    const Step steps[] = {
        {3, false, DecoderEpoch::AwaitingKeyframe{}},
        {2, true, DecoderEpoch::Stale{}},  // an old key frame does not satisfy the new decoder
        {3, true, Decode{true}},
        {3, false, Decode{false}},
        {4, false, DecoderEpoch::Stale{}},
    };
    for (const auto& s : steps)
        EXPECT_EQ(epoch.decide(s.generation, s.key), s.expected);

    // The generation stays, but the decoder's state is lost, so delta frames wait for a key frame
    // again.
    epoch.invalidate();
    EXPECT_EQ(epoch.generation, 3u);
    EXPECT_EQ(epoch.decide(3, false), DecoderEpoch::Decision{DecoderEpoch::AwaitingKeyframe{}});
    EXPECT_EQ(epoch.decide(3, true), DecoderEpoch::Decision{Decode{true}});

    DecoderEpoch fresh;
    EXPECT_EQ(fresh.decide(0, true), DecoderEpoch::Decision{Decode{true}});
}
