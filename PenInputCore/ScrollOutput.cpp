/*
 * Runs a two-finger scroll as a state machine with three states, idle, scrolling and momentum,
 * kept in one variant. A began message goes through begin, which closes what was running and
 * starts the new gesture; changed messages gather pixels in pending until a post is due; ended or
 * cancelled flushes them and may hand over to momentum. stepMomentum then has to be called
 * repeatedly, at the times nextMomentumAt gives, until the glide stops. Sink exceptions are caught
 * in the public calls, and each catch leaves a state from which later calls can carry on.
 */
#include "PenInputCore/ScrollOutput.h"

#include "LinkFraming/ScrollGesture.h"
#include "PenInputCore/TabletEventSink.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellox::probe {

namespace {

using Phase = framing::ScrollGesture::Phase;

constexpr uint64_t maxMomentumStepNanos = 50'000'000;  // a late timer never jumps further

// NaN and both infinities become 0 rather than the limit, so a malformed number adds no movement.
double clampTo(double x, double limit) {
    if (!std::isfinite(x)) return 0;
    return std::clamp(x, -limit, limit);
}

// Sequence numbers wrap: the message is newer when the signed distance is positive.
bool isNewer(uint32_t sequence, uint32_t last) {
    // Unsigned subtraction wraps, so sequence 0 after 0xFFFFFFFF differs by 1 and counts as newer.
    // A duplicate differs by 0 and is not newer.
    return static_cast<int32_t>(sequence - last) > 0;
}

// The clamp comes before the cast because converting an out-of-range double to int32_t is
// undefined. NaN would pass through the clamp, so callers hand in values that whole has already
// cleaned.
int32_t toWheel(double whole) {
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(whole, lo, hi));
}

// Posts one scroll step; 1 when the sink posted it. A throw goes to the caller.
int64_t post(TabletEventSink& sink, ScreenPoint location, ScrollVector delta, ScrollPhase phase,
             MomentumPhase momentum) {
    // Vertical comes before horizontal in ScrollWheelInput, the reverse of ScrollVector's order.
    const ScrollWheelInput input{location, toWheel(delta.v), toWheel(delta.h), phase, momentum};
    return sink.scroll(input) == SinkResult::posted ? 1 : 0;
}

int64_t postPhase(TabletEventSink& sink, ScreenPoint location, ScrollPhase phase,
                  ScrollVector delta = {}) {
    return post(sink, location, delta, phase, MomentumPhase::none);
}

int64_t postMomentum(TabletEventSink& sink, ScreenPoint location, MomentumPhase momentum,
                     ScrollVector delta = {}) {
    return post(sink, location, delta, ScrollPhase::none, momentum);
}

}  // namespace

ScrollOutput::ScrollOutput() : ScrollOutput(Limits{}) {}

// Idle is set explicitly because a default-constructed variant would hold its first alternative,
// Scrolling.
ScrollOutput::ScrollOutput(Limits limits)
    : limits_(limits), state_(Idle{}),
      begins_(0, limits.beginWindowNanos, limits.maxBeginsPerWindow) {}

std::optional<uint16_t> ScrollOutput::gestureID() const {
    if (const auto* scrolling = std::get_if<Scrolling>(&state_)) return scrolling->id;
    return std::nullopt;
}

std::optional<uint64_t> ScrollOutput::nextMomentumAt() const {
    if (const auto* momentum = std::get_if<Momentum>(&state_))
        return momentum->lastStepAt + limits_.momentumStepNanos;
    return std::nullopt;
}

// The caller subtracts the result from its running total, so what is cut off waits for a later
// event: 3.7 gives 3 and leaves 0.7, and with the default limit 2500 gives 2000 and leaves 500.
double ScrollOutput::whole(double x) const {
    if (!std::isfinite(x)) return 0;
    return clampTo(std::trunc(x), limits_.maxPointsPerEvent);
}

ScrollVector ScrollOutput::whole(ScrollVector v) const {
    return {whole(v.h), whole(v.v)};
}

// Mirrors the checks in handle and begin without changing state, so the two must be kept in step.
// A new session ignores the old sequence and gesture, which is why only began can pass there. The
// location is not looked at, so handle may still answer nowhere.
std::optional<ScrollOutput::Refusal> ScrollOutput::refusal(const framing::ScrollGesture& message,
                                                           bool newSession, uint64_t now) const {
    const bool began = message.phase() == Phase::began;
    if (newSession) {
        if (!began) return Refusal::outOfOrder;
        if (!begins_.wouldAllow(now)) return Refusal::rateLimited;
        return std::nullopt;
    }
    if (lastSequence_ && !isNewer(message.sequence(), *lastSequence_)) return Refusal::stale;
    if (began) {
        if (!begins_.wouldAllow(now)) return Refusal::rateLimited;
        return std::nullopt;
    }
    const auto* scrolling = std::get_if<Scrolling>(&state_);
    if (!scrolling || scrolling->id != message.gesture()) return Refusal::outOfOrder;
    return std::nullopt;
}

ScrollOutput::Outcome ScrollOutput::handle(const framing::ScrollGesture& message,
                                           std::optional<ScreenPoint> location, Scale scale,
                                           uint64_t now, TabletEventSink& sink) {
    if (lastSequence_ && !isNewer(message.sequence(), *lastSequence_))
        return Refused{Refusal::stale};
    if (message.phase() == Phase::began) return begin(message, location, scale, now, sink);

    auto* scrolling = std::get_if<Scrolling>(&state_);
    if (!scrolling || scrolling->id != message.gesture()) return Refused{Refusal::outOfOrder};
    // Recorded only once the gesture id matches, so a message refused as out of order does not
    // move the sequence forward.
    lastSequence_ = message.sequence();
    const double sign = natural ? 1 : -1;

    if (message.phase() == Phase::changed) {
        scrolling->pending.h +=
            sign * clampTo(message.dx(), limits_.maxUnitDelta) * scrolling->scale.x;
        scrolling->pending.v +=
            sign * clampTo(message.dy(), limits_.maxUnitDelta) * scrolling->scale.y;
        scrolling->lastMessageAt = now;
        // A clock reading before the last post counts as due, which also keeps the unsigned
        // subtraction from wrapping. With the default 4 ms gap and a post at 10 ms, a message at
        // 12 ms is held and one at 14 ms is due.
        const bool due = now < scrolling->lastPostAt ||
                         now - scrolling->lastPostAt >= limits_.minEventIntervalNanos;
        const ScrollVector delta = whole(scrolling->pending);
        if (!due || delta == ScrollVector{}) return Held{};
        // Subtracted before the post, so a throw cannot leave the same pixels in pending for a
        // second try.
        scrolling->pending.h -= delta.h;
        scrolling->pending.v -= delta.v;
        scrolling->lastPostAt = now;
        try {
            return Posted{postPhase(sink, scrolling->location, ScrollPhase::changed, delta)};
        } catch (...) {
            return Failed{0};  // the movement it carried is lost, not posted twice
        }
    }

    // Ended or cancelled: flush what waits, then end the gesture. On a failed post the gesture
    // stays as it was, so a quiet end or the next gesture still closes it for the application.
    const Scrolling gesture = *scrolling;
    // The copy above is needed because this assignment destroys the Scrolling that the pointer
    // refers to.
    state_ = Idle{};
    int64_t count = 0;
    try {
        const ScrollVector rest = whole(gesture.pending);
        if (rest != ScrollVector{})
            count += postPhase(sink, gesture.location, ScrollPhase::changed, rest);
        count += postPhase(sink, gesture.location, ScrollPhase::ended);
    } catch (...) {
        state_ = gesture;
        return Failed{count};
    }
    if (message.phase() == Phase::ended) {
        const ScrollVector velocity{
            sign * clampTo(message.vx(), limits_.maxUnitVelocity) * gesture.scale.x,
            sign * clampTo(message.vy(), limits_.maxUnitVelocity) * gesture.scale.y};
        // The speed is measured along the diagonal: 90 and 80 px/s give about 120.4, enough for
        // the default 120 although neither axis reaches it alone. A cancelled gesture never
        // glides.
        if (std::hypot(velocity.h, velocity.v) >= limits_.momentumMinStartSpeed)
            state_ = Momentum{gesture.location, velocity, {}, now, now, false};
    }
    return Posted{count};
}

ScrollOutput::Outcome ScrollOutput::begin(const framing::ScrollGesture& message,
                                          std::optional<ScreenPoint> location, Scale scale,
                                          uint64_t now, TabletEventSink& sink) {
    // wouldAllow is asked first and allow only after the location check, so a start without a
    // usable location does not use up one of the window's starts.
    if (!begins_.wouldAllow(now)) return Refused{Refusal::rateLimited};
    if (!location || !std::isfinite(location->x) || !std::isfinite(location->y))
        return Refused{Refusal::nowhere};
    lastSequence_ = message.sequence();
    if (!begins_.allow(now)) return Refused{Refusal::rateLimited};

    Outcome outcome = Posted{0};
    int64_t count = 0;
    bool ended = true;
    try {
        // The application must see the old gesture or glide end before a new one begins. Pixels
        // still pending in the old gesture are dropped, and momentum that has posted nothing needs
        // no ending.
        if (const auto* old = std::get_if<Scrolling>(&state_)) {
            count += postPhase(sink, old->location, ScrollPhase::ended);
        } else if (const auto* momentum = std::get_if<Momentum>(&state_);
                   momentum && momentum->begun) {
            count += postMomentum(sink, momentum->location, MomentumPhase::ended);
        }
    } catch (...) {
        ended = false;
        outcome = Failed{0};
    }
    // When the closing event threw, began is not posted either. If began itself throws, count
    // still reports the closing event, 0 or 1.
    if (ended) {
        state_ = Idle{};
        try {
            count += postPhase(sink, *location, ScrollPhase::began);
            outcome = Posted{count};
        } catch (...) {
            outcome = Failed{count};
        }
    }
    // Whatever was posted, the new gesture is the one that runs from here.
    state_ = Scrolling{message.gesture(), *location, scale, {}, now, now};
    return outcome;
}

ScrollOutput::Outcome ScrollOutput::stepMomentum(uint64_t now, TabletEventSink& sink) {
    auto* momentum = std::get_if<Momentum>(&state_);
    if (!momentum) return Posted{0};

    // A clock that stands still or runs back gives 0, and a long gap counts as 50 ms at most.
    const uint64_t dt =
        now > momentum->lastStepAt ? std::min(now - momentum->lastStepAt, maxMomentumStepNanos) : 0;
    const double t = static_cast<double>(dt) / 1e9;
    // Decay follows elapsed time, so two short steps slow the glide as much as one long one. With
    // the defaults, 1200 px/s after 8.33 ms becomes about 1180, which moves 9.83 pixels: 9 are
    // posted and 0.83 stays in remainder.
    const double kept = std::pow(limits_.momentumKeptPerSecond, t);
    momentum->velocity.h *= kept;
    momentum->velocity.v *= kept;

    const bool tooOld =
        now >= momentum->startedAt && now - momentum->startedAt >= limits_.momentumMaxNanos;
    const bool tooSlow =
        std::hypot(momentum->velocity.h, momentum->velocity.v) < limits_.momentumStopSpeed;
    // Checked after the decay and before any movement, so the closing step carries no delta. The
    // state is copied first because setting Idle destroys it.
    if (tooOld || tooSlow) {
        const Momentum finished = *momentum;
        state_ = Idle{};
        if (!finished.begun) return Posted{0};
        try {
            return Posted{postMomentum(sink, finished.location, MomentumPhase::ended)};
        } catch (...) {
            return Failed{0};
        }
    }

    momentum->remainder.h += momentum->velocity.h * t;
    momentum->remainder.v += momentum->velocity.v * t;
    const ScrollVector delta = whole(momentum->remainder);
    momentum->remainder.h -= delta.h;
    momentum->remainder.v -= delta.v;
    // Never moves backwards, so time already counted is not counted again after the clock steps
    // back.
    momentum->lastStepAt = std::max(momentum->lastStepAt, now);
    const MomentumPhase phase = momentum->begun ? MomentumPhase::continued : MomentumPhase::began;
    // Set before the post, so even a first event that throws is followed by an ended event on the
    // next step. Unlike a changed event, a momentum event is posted even when its delta is zero.
    momentum->begun = true;
    try {
        return Posted{postMomentum(sink, momentum->location, phase, delta)};
    } catch (...) {
        // Still in momentum but stopped: the next step closes it with a momentum-ended event.
        momentum->velocity = {};
        return Failed{0};
    }
}

int64_t ScrollOutput::end(TabletEventSink& sink) {
    // Works from a copy with the state already idle, so a throwing sink still leaves nothing
    // running. Pending pixels are not flushed here.
    const State previous = state_;
    state_ = Idle{};
    try {
        if (const auto* scrolling = std::get_if<Scrolling>(&previous))
            return postPhase(sink, scrolling->location, ScrollPhase::ended);
        if (const auto* momentum = std::get_if<Momentum>(&previous); momentum && momentum->begun)
            return postMomentum(sink, momentum->location, MomentumPhase::ended);
    } catch (...) {
    }
    return 0;
}

int64_t ScrollOutput::endIfQuiet(uint64_t now, TabletEventSink& sink) {
    const auto* scrolling = std::get_if<Scrolling>(&state_);
    // The first comparison keeps the subtraction from wrapping when now is not later than the last
    // message. Momentum is left alone, since it ends through stepMomentum.
    if (!scrolling || scrolling->lastMessageAt >= now ||
        now - scrolling->lastMessageAt < limits_.quietEndNanos)
        return 0;
    return end(sink);
}

}  // namespace vellox::probe
