#include "PenInputCore/ScrollOutput.h"
#include "LinkFraming/ScrollGesture.h"
#include "PenInputCore/RecordingEventSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vellox::probe;
using vellox::framing::ScrollGesture;
using Phase = ScrollGesture::Phase;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t T0 = 90'000 * ms;
constexpr ScreenPoint here{100, 200};
constexpr ScreenPoint there{300, 400};
constexpr ScrollOutput::Scale scale1000{1000, 1000};

ScrollGesture message(Phase phase, uint16_t id, uint32_t sequence, double dx = 0, double dy = 0,
                      double vx = 0, double vy = 0) {
    return ScrollGesture(phase, id, sequence, dx, dy, vx, vy, 0.5, 0.5);
}

ScrollWheelInput wheel(ScreenPoint at, int32_t h, int32_t v, ScrollPhase phase,
                       MomentumPhase momentum = MomentumPhase::none) {
    return ScrollWheelInput{at, v, h, phase, momentum};
}
ScrollWheelInput began(ScreenPoint at) {
    return wheel(at, 0, 0, ScrollPhase::began);
}
ScrollWheelInput changed(ScreenPoint at, int32_t h, int32_t v) {
    return wheel(at, h, v, ScrollPhase::changed);
}
ScrollWheelInput ended(ScreenPoint at) {
    return wheel(at, 0, 0, ScrollPhase::ended);
}
ScrollWheelInput momentum(ScreenPoint at, MomentumPhase phase, int32_t h = 0, int32_t v = 0) {
    return wheel(at, h, v, ScrollPhase::none, phase);
}

// Every scroll step the sink was asked to post, whether or not it threw.
std::vector<ScrollWheelInput> asked(const RecordingEventSink& sink) {
    std::vector<ScrollWheelInput> inputs;
    for (const auto& entry : sink.entries())
        inputs.push_back(std::get<ScrollWheelInput>(entry.input));
    return inputs;
}

using Outcome = ScrollOutput::Outcome;
Outcome posted(int64_t n) {
    return ScrollOutput::Posted{n};
}
Outcome failed(int64_t n) {
    return ScrollOutput::Failed{n};
}
Outcome refused(ScrollOutput::Refusal r) {
    return ScrollOutput::Refused{r};
}
const Outcome held = ScrollOutput::Held{};

struct ScrollOutputTest : ::testing::Test {
    ScrollOutput output;
    RecordingEventSink sink;

    Outcome handle(const ScrollGesture& m, uint64_t now, std::optional<ScreenPoint> location = here,
                   ScrollOutput::Scale scale = scale1000) {
        return output.handle(m, location, scale, now, sink);
    }

    // The sequence number after the last accepted one.
    uint32_t next() const { return output.lastSequence().value_or(0) + 1; }

    // A gesture that ends with the given horizontal velocity (units per second) at `at`.
    void flick(double vx, uint64_t at) {
        ASSERT_TRUE(std::holds_alternative<ScrollOutput::Posted>(
            handle(message(Phase::began, 1, next()), at - 10 * ms)));
        ASSERT_EQ(handle(message(Phase::ended, 1, next(), 0, 0, vx, 0), at), posted(1));
        sink.clear();
    }
};

}  // namespace

TEST_F(ScrollOutputTest, PhasesOfOneGesture) {
    EXPECT_EQ(handle(message(Phase::began, 3, 10), T0), posted(1));
    EXPECT_EQ(output.gestureID(), 3);
    // 3.7 pixels 2 ms after the last post: held; 3 ms later another 3.7 posts 7 and keeps 0.4.
    EXPECT_EQ(handle(message(Phase::changed, 3, 11, 0.0037), T0 + 2 * ms), held);
    EXPECT_EQ(handle(message(Phase::changed, 3, 12, 0.0037), T0 + 5 * ms), posted(1));
    const auto& gesture = std::get<ScrollOutput::Scrolling>(output.state());
    EXPECT_NEAR(gesture.pending.h, 0.4, 1e-6);
    EXPECT_EQ(gesture.lastPostAt, T0 + 5 * ms);
    // Vertical (21/4096 units, exact in single precision), and due again 4 ms later.
    EXPECT_EQ(handle(message(Phase::changed, 3, 13, 0, 0.005126953125), T0 + 9 * ms), posted(1));
    // Held 1 ms after that post; the end flushes the whole pixels that wait, then ends.
    EXPECT_EQ(handle(message(Phase::changed, 3, 14, 0.0007), T0 + 10 * ms), held);
    EXPECT_EQ(handle(message(Phase::ended, 3, 15, 0, 0, 0.1, 0), T0 + 11 * ms), posted(2));
    EXPECT_FALSE(output.isActive());  // 100 pixels per second: no momentum
    EXPECT_EQ(asked(sink),
              (std::vector<ScrollWheelInput>{began(here), changed(here, 7, 0), changed(here, 0, 5),
                                             changed(here, 1, 0), ended(here)}));
    EXPECT_EQ(output.lastSequence(), 15u);
}

TEST_F(ScrollOutputTest, DeltasAreClampedTruncatedAndSigned) {
    handle(message(Phase::began, 1, 1), T0);
    // 0.6 units hold at 0.25 (250 px); ten of them inside 4 ms pile up to 2500.
    for (uint32_t i = 1; i <= 9; ++i)
        EXPECT_EQ(handle(message(Phase::changed, 1, 1 + i, 0.6), T0 + i * 100'000), held);
    EXPECT_EQ(handle(message(Phase::changed, 1, 11, 0.6), T0 + 4 * ms), posted(1));
    EXPECT_EQ(asked(sink).back(), changed(here, 2000, 0));
    EXPECT_EQ(std::get<ScrollOutput::Scrolling>(output.state()).pending.h, 500);

    ScrollOutput reversed;
    reversed.natural = false;
    RecordingEventSink other;
    reversed.handle(message(Phase::began, 1, 1), here, scale1000, T0, other);
    // 0.01 travels as single precision (0.00999999978): -9.99... truncates toward zero to -9.
    EXPECT_EQ(reversed.handle(message(Phase::changed, 1, 2, 0, 0.01), here, scale1000, T0 + 4 * ms,
                              other),
              posted(1));
    EXPECT_EQ(asked(other).back(), changed(here, 0, -9));
    EXPECT_EQ(reversed.handle(message(Phase::changed, 1, 3, 0, 0.0105), here, scale1000,
                              T0 + 8 * ms, other),
              posted(1));
    EXPECT_EQ(asked(other).back(), changed(here, 0, -11));
    // Momentum is reversed too.
    reversed.handle(message(Phase::ended, 1, 4, 0, 0, 1.0, 0), here, scale1000, T0 + 9 * ms, other);
    EXPECT_EQ(reversed.stepMomentum(T0 + 9 * ms + 8'333'333, other), posted(1));
    EXPECT_EQ(asked(other).back(), momentum(here, MomentumPhase::began, -8, 0));
}

TEST_F(ScrollOutputTest, EarlyRefusals) {
    using R = ScrollOutput::Refusal;
    struct Case {
        const char* name;
        ScrollGesture message;
        bool newSession;
        std::optional<R> refusal;
    };
    // Scrolling gesture 5 after sequence 7.
    const Case cases[] = {
        {"same sequence is stale", message(Phase::changed, 5, 7), false, R::stale},
        {"an older sequence is stale", message(Phase::began, 6, 6), false, R::stale},
        {"the next sequence of the gesture", message(Phase::changed, 5, 8), false, std::nullopt},
        {"another gesture's change", message(Phase::changed, 4, 8), false, R::outOfOrder},
        {"a new gesture", message(Phase::began, 6, 8), false, std::nullopt},
        {"a new session must begin", message(Phase::changed, 5, 8), true, R::outOfOrder},
        {"a new session ignores the old sequence", message(Phase::began, 6, 1), true, std::nullopt},
    };
    handle(message(Phase::began, 5, 7), T0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output.refusal(c.message, c.newSession, T0 + ms), c.refusal);
    }
    // Sequence numbers wrap.
    ScrollOutput wrapped;
    wrapped.handle(message(Phase::began, 1, 0xFFFFFFFF), here, scale1000, T0, sink);
    EXPECT_EQ(wrapped.refusal(message(Phase::changed, 1, 0), false, T0), std::nullopt);
    EXPECT_EQ(
        wrapped.handle(message(Phase::changed, 1, 0, 0.1), here, scale1000, T0 + 4 * ms, sink),
        posted(1));
    EXPECT_EQ(wrapped.handle(message(Phase::changed, 1, 0xFFFFFFFF), here, scale1000, T0, sink),
              refused(R::stale));
    // Idle: nothing but a began is in order.
    ScrollOutput idle;
    EXPECT_EQ(idle.refusal(message(Phase::ended, 1, 1), false, T0), R::outOfOrder);
    EXPECT_EQ(idle.handle(message(Phase::cancelled, 1, 1), here, scale1000, T0, sink),
              refused(R::outOfOrder));
    EXPECT_EQ(idle.lastSequence(), std::nullopt);
}

TEST_F(ScrollOutputTest, BeginLimitAndLocation) {
    using R = ScrollOutput::Refusal;
    EXPECT_EQ(handle(message(Phase::began, 1, 1), T0, std::nullopt), refused(R::nowhere));
    const ScreenPoint notANumber{std::numeric_limits<double>::quiet_NaN(), 0};
    EXPECT_EQ(handle(message(Phase::began, 1, 1), T0, notANumber), refused(R::nowhere));
    EXPECT_EQ(output.lastSequence(), std::nullopt);
    EXPECT_TRUE(output.begins().recent().empty());  // refusals charge nothing

    for (uint32_t i = 1; i <= 8; ++i)
        ASSERT_EQ(handle(message(Phase::began, uint16_t(i), i), T0 + i * ms),
                  posted(i == 1 ? 1 : 2));
    EXPECT_EQ(output.refusal(message(Phase::began, 9, 9), false, T0 + 9 * ms), R::rateLimited);
    EXPECT_EQ(output.refusal(message(Phase::began, 9, 9), true, T0 + 9 * ms), R::rateLimited);
    EXPECT_EQ(handle(message(Phase::began, 9, 9), T0 + 9 * ms), refused(R::rateLimited));
    EXPECT_EQ(output.lastSequence(), 8u);
    EXPECT_EQ(output.gestureID(), 8);
    // One window after the first begin there is room again.
    EXPECT_EQ(handle(message(Phase::began, 9, 9), T0 + 1001 * ms), posted(2));
}

TEST_F(ScrollOutputTest, ANewGestureEndsWhatRuns) {
    handle(message(Phase::began, 1, 1), T0);
    EXPECT_EQ(handle(message(Phase::began, 2, 2), T0 + ms, there), posted(2));
    EXPECT_EQ(asked(sink), (std::vector<ScrollWheelInput>{began(here), ended(here), began(there)}));
    sink.clear();

    // In momentum before its first step: nothing to end.
    flick(1.0, T0 + 100 * ms);
    ASSERT_TRUE(output.isInMomentum());
    EXPECT_EQ(handle(message(Phase::began, 3, next()), T0 + 101 * ms), posted(1));
    EXPECT_EQ(asked(sink), std::vector<ScrollWheelInput>{began(here)});
    sink.clear();

    // In momentum after a step: the momentum is ended first.
    flick(1.0, T0 + 200 * ms);
    EXPECT_EQ(output.stepMomentum(T0 + 209 * ms, sink), posted(1));
    EXPECT_EQ(handle(message(Phase::began, 4, next()), T0 + 210 * ms, there), posted(2));
    EXPECT_EQ(asked(sink),
              (std::vector<ScrollWheelInput>{momentum(here, MomentumPhase::began, 8, 0),
                                             momentum(here, MomentumPhase::ended), began(there)}));
    EXPECT_TRUE(output.isScrolling());
}

TEST_F(ScrollOutputTest, MomentumStartsFastEnoughAndDecays) {
    // 0.1 units per second at 1000 pixels per unit is 100 px/s: below the start speed.
    flick(0.1, T0);
    EXPECT_FALSE(output.isActive());
    EXPECT_EQ(output.nextMomentumAt(), std::nullopt);
    flick(0.2, T0 + 50 * ms);  // 200 px/s
    EXPECT_TRUE(output.isInMomentum());

    flick(1.0, T0 + 100 * ms);  // 1000 px/s
    ASSERT_TRUE(output.isInMomentum());
    uint64_t now = T0 + 100 * ms;
    EXPECT_EQ(output.nextMomentumAt(), now + 8'333'333);
    int64_t total = 0;
    int32_t previous = 1'000'000;
    int steps = 0;
    while (output.isInMomentum()) {
        now = *output.nextMomentumAt();
        ASSERT_EQ(output.stepMomentum(now, sink), posted(1));
        ++steps;
    }
    const auto inputs = asked(sink);
    ASSERT_GE(inputs.size(), 3u);
    EXPECT_EQ(inputs.front(), momentum(here, MomentumPhase::began, 8, 0));  // 983 px/s for 1/120 s
    EXPECT_EQ(inputs.back(), momentum(here, MomentumPhase::ended));
    for (std::size_t i = 0; i + 1 < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].momentum, i == 0 ? MomentumPhase::began : MomentumPhase::continued);
        EXPECT_EQ(inputs[i].phase, ScrollPhase::none);
        EXPECT_LE(inputs[i].horizontal, previous + 1);  // whole pixels of a falling speed
        previous = inputs[i].horizontal;
        total += inputs[i].horizontal;
    }
    // 1000 px/s kept at 0.135 per second falls below 12 px/s after ln(0.012)/ln(0.135) = 2.2 s,
    // having covered about 1000 (1 - 0.012) / ln(1 / 0.135) = 493 pixels.
    EXPECT_NEAR(static_cast<double>(steps) / 120, 2.2, 0.02);
    EXPECT_NEAR(static_cast<double>(total), 493, 6);
}

TEST_F(ScrollOutputTest, MomentumLastsAtMostItsLongestTime) {
    ScrollOutput::Limits limits;
    limits.momentumKeptPerSecond = 0.99;
    output = ScrollOutput(limits);
    flick(1.0, T0);
    uint64_t now = T0;
    while (output.isInMomentum()) {
        now += 10 * ms;
        output.stepMomentum(now, sink);
    }
    EXPECT_EQ(now, T0 + 4000 * ms);
    EXPECT_EQ(asked(sink).back(), momentum(here, MomentumPhase::ended));
}

TEST_F(ScrollOutputTest, ALateMomentumStepAdvancesAtMostFiftyMilliseconds) {
    flick(1.0, T0);
    EXPECT_EQ(output.stepMomentum(T0 + 200 * ms, sink), posted(1));
    // 1000 * 0.135^0.05 = 904.8 px/s for 0.05 s.
    EXPECT_EQ(asked(sink).back(), momentum(here, MomentumPhase::began, 45, 0));
    const auto& state = std::get<ScrollOutput::Momentum>(output.state());
    EXPECT_NEAR(state.velocity.h, 904.8, 0.1);
    EXPECT_EQ(state.lastStepAt, T0 + 200 * ms);
    // A clock that stands still or steps back moves nothing and keeps the last step time.
    EXPECT_EQ(output.stepMomentum(T0 + 100 * ms, sink), posted(1));
    EXPECT_EQ(asked(sink).back(), momentum(here, MomentumPhase::continued, 0, 0));
    EXPECT_EQ(std::get<ScrollOutput::Momentum>(output.state()).lastStepAt, T0 + 200 * ms);
}

TEST_F(ScrollOutputTest, MomentumTooSlowBeforeItsFirstEventEndsSilently) {
    ScrollOutput::Limits limits;
    limits.momentumStopSpeed = 990;  // the first decay step already falls below it
    output = ScrollOutput(limits);
    flick(1.0, T0);
    EXPECT_EQ(output.stepMomentum(T0 + 8 * ms, sink), posted(0));
    EXPECT_FALSE(output.isActive());
    EXPECT_TRUE(asked(sink).empty());
    EXPECT_EQ(output.stepMomentum(T0 + 16 * ms, sink), posted(0));  // idle
}

TEST_F(ScrollOutputTest, FailedPosts) {
    // The ended post fails: the gesture is back as it was, with its pending fraction.
    handle(message(Phase::began, 1, 1), T0);
    handle(message(Phase::changed, 1, 2, 0.0025), T0 + 1 * ms);
    const ScrollOutput::State before = output.state();
    sink.throwAtPost(2);  // began, changed (2 px), ended
    EXPECT_EQ(handle(message(Phase::ended, 1, 3, 0, 0, 1.0), T0 + 2 * ms), failed(1));
    EXPECT_EQ(output.state(), before);
    EXPECT_EQ(output.lastSequence(), 3u);
    // ...and a quiet end still closes it.
    EXPECT_EQ(output.endIfQuiet(T0 + 1 * ms + 250 * ms - 1, sink), 0);
    EXPECT_EQ(output.endIfQuiet(T0 + 1 * ms + 250 * ms, sink), 1);
    EXPECT_EQ(asked(sink).back(), ended(here));

    // A failed changed post loses what it carried.
    RecordingEventSink changedFails;
    handle(message(Phase::began, 2, 4), T0 + 2000 * ms);
    changedFails.throwAtPost(0);
    EXPECT_EQ(output.handle(message(Phase::changed, 2, 5, 0.0050048828125), here, scale1000,
                            T0 + 2004 * ms, changedFails),
              failed(0));
    EXPECT_EQ(std::get<ScrollOutput::Scrolling>(output.state()).pending.h, 0.0048828125);

    // Ending the old gesture fails: the new one runs anyway, nothing counted.
    RecordingEventSink endFails;
    endFails.throwAtPost(0);
    EXPECT_EQ(
        output.handle(message(Phase::began, 3, 6), there, scale1000, T0 + 2010 * ms, endFails),
        failed(0));
    EXPECT_EQ(output.gestureID(), 3);
    EXPECT_EQ(std::get<ScrollOutput::Scrolling>(output.state()).location, there);
    EXPECT_EQ(asked(endFails), std::vector<ScrollWheelInput>{ended(here)});

    // The began post fails after the old gesture ended.
    RecordingEventSink beganFails;
    beganFails.throwAtPost(1);
    EXPECT_EQ(
        output.handle(message(Phase::began, 4, 7), here, scale1000, T0 + 2020 * ms, beganFails),
        failed(1));
    EXPECT_EQ(output.gestureID(), 4);
    EXPECT_EQ(asked(beganFails), (std::vector<ScrollWheelInput>{ended(there), began(here)}));

    // A failed momentum step stops the momentum; the next step ends it.
    handle(message(Phase::ended, 4, 8, 0, 0, 1.0), T0 + 2030 * ms);
    ASSERT_TRUE(output.isInMomentum());
    RecordingEventSink stepFails;
    stepFails.throwAtPost(0);
    EXPECT_EQ(output.stepMomentum(T0 + 2038 * ms, stepFails), failed(0));
    EXPECT_TRUE(output.isInMomentum());
    EXPECT_EQ(output.stepMomentum(T0 + 2046 * ms, stepFails), posted(1));
    EXPECT_EQ(asked(stepFails).back(), momentum(here, MomentumPhase::ended));
    EXPECT_FALSE(output.isActive());
}

TEST_F(ScrollOutputTest, CancelledNeverStartsMomentum) {
    handle(message(Phase::began, 1, 1), T0);
    const ScrollGesture cancel(Phase::cancelled, 1, 2, 0, 0, 0, 0, 0.5, 0.5);
    EXPECT_EQ(handle(cancel, T0 + ms), posted(1));
    EXPECT_FALSE(output.isActive());
}

TEST_F(ScrollOutputTest, EndAndQuietEnd) {
    EXPECT_EQ(output.end(sink), 0);
    EXPECT_EQ(output.endIfQuiet(T0, sink), 0);

    handle(message(Phase::began, 1, 1), T0);
    EXPECT_EQ(output.endIfQuiet(T0 + 249 * ms, sink), 0);
    EXPECT_EQ(output.endIfQuiet(T0 - 1000 * ms, sink), 0);  // clock stepped back
    EXPECT_TRUE(output.isScrolling());
    EXPECT_EQ(output.end(sink), 1);
    EXPECT_FALSE(output.isActive());

    // End swallows a failed post and still goes idle.
    handle(message(Phase::began, 2, 2), T0 + 10 * ms);
    sink.throwFromNow();
    EXPECT_EQ(output.end(sink), 0);
    EXPECT_FALSE(output.isActive());
    sink.succeedFromNow();

    // Momentum that posted is closed by end; the sequence survives until reset.
    flick(1.0, T0 + 100 * ms);
    output.stepMomentum(T0 + 108 * ms, sink);
    EXPECT_EQ(output.end(sink), 1);
    EXPECT_EQ(asked(sink).back(), momentum(here, MomentumPhase::ended));
    EXPECT_EQ(output.lastSequence(), 4u);
    output.resetSequence();
    EXPECT_EQ(output.lastSequence(), std::nullopt);
}
