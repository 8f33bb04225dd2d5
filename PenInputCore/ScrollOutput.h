#pragma once

#include "PenInputCore/ScreenPoint.h"
#include "PenInputCore/SpikeLaunchLimiter.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace vellox::framing {
class ScrollGesture;
}

namespace vellox::probe {

class TabletEventSink;

// Pixels per surface unit on each axis: the size of the screen area a gesture addresses.
struct ScrollScale {
    double x = 0;
    double y = 0;
    bool operator==(const ScrollScale&) const = default;
};

// Horizontal and vertical amounts, in pixels or pixels per second.
struct ScrollVector {
    double h = 0;
    double v = 0;
    bool operator==(const ScrollVector&) const = default;
};

// ScrollOutput's state while a gesture runs.
struct ScrollingState {
    uint16_t id = 0;
    ScreenPoint location;
    ScrollScale scale;
    ScrollVector pending;  // pixels not yet posted
    uint64_t lastMessageAt = 0;
    uint64_t lastPostAt = 0;
    bool operator==(const ScrollingState&) const = default;
};

// ScrollOutput's state while momentum runs after a fast lift.
struct MomentumState {
    ScreenPoint location;
    ScrollVector velocity;   // pixels per second
    ScrollVector remainder;  // pixels not yet posted
    uint64_t lastStepAt = 0;
    uint64_t startedAt = 0;
    bool begun = false;  // a momentum event has been posted
    bool operator==(const MomentumState&) const = default;
};

struct IdleState {
    bool operator==(const IdleState&) const = default;
};

// Turns the iPad's two-finger scroll gestures into continuous pixel scrolling with the phases
// desktop applications expect (began, changed no more often than every 4 ms, ended), followed,
// when the fingers left fast enough, by momentum that decays by itself. It drops stale and
// out-of-order messages, limits how often gestures start, and ends gestures that went quiet.
// Owns no timer and reads no clock: every call takes the caller's monotonic nanoseconds.
class ScrollOutput {
public:
    struct Limits {
        double maxUnitDelta = 0.25;         // largest dx or dy of one message, surface units
        double maxUnitVelocity = 16.0;      // largest end velocity, surface units per second
        double maxPointsPerEvent = 2000.0;  // largest delta of one posted event, pixels
        uint64_t minEventIntervalNanos = 4'000'000;  // shortest gap between two changed events
        int64_t maxBeginsPerWindow = 8;              // gesture starts allowed per window
        uint64_t beginWindowNanos = 1'000'000'000;   // window of the start limit
        uint64_t quietEndNanos = 250'000'000;        // a gesture silent this long is ended
        uint64_t momentumStepNanos = 8'333'333;      // between momentum steps (120 per second)
        double momentumKeptPerSecond = 0.135;        // share of momentum velocity left after 1 s
        double momentumMinStartSpeed = 120.0;        // momentum starts at this speed or more, px/s
        double momentumStopSpeed = 12.0;             // momentum ends below this speed, px/s
        uint64_t momentumMaxNanos = 4'000'000'000;   // longest momentum phase

        bool operator==(const Limits&) const = default;
    };

    using Scale = ScrollScale;
    using Vector = ScrollVector;

    enum class Refusal : uint8_t { stale, outOfOrder, rateLimited, nowhere };

    struct Posted {
        int64_t count = 0;
        bool operator==(const Posted&) const = default;
    };
    struct Refused {
        Refusal refusal;
        bool operator==(const Refused&) const = default;
    };
    // A post threw; count events were posted before it.
    struct Failed {
        int64_t count = 0;
        bool operator==(const Failed&) const = default;
    };
    // Accepted; the movement waits for the next due event.
    struct Held {
        bool operator==(const Held&) const = default;
    };
    using Outcome = std::variant<Posted, Refused, Failed, Held>;

    using Scrolling = ScrollingState;
    using Momentum = MomentumState;
    using Idle = IdleState;
    using State = std::variant<Scrolling, Momentum, Idle>;

    ScrollOutput();
    explicit ScrollOutput(Limits limits);

    // Whether handle would refuse the message before a location is worked out. Charges nothing.
    std::optional<Refusal> refusal(const framing::ScrollGesture& message, bool newSession,
                                   uint64_t now) const;
    // The location is needed for a began message only; the scale goes with it.
    Outcome handle(const framing::ScrollGesture& message, std::optional<ScreenPoint> location,
                   Scale scale, uint64_t now, TabletEventSink& sink);
    Outcome stepMomentum(uint64_t now, TabletEventSink& sink);
    // Ends a gesture whose messages stopped; events posted (0 or 1). Never throws.
    int64_t endIfQuiet(uint64_t now, TabletEventSink& sink);
    // Ends whatever runs; events posted (0 or 1). Never throws.
    int64_t end(TabletEventSink& sink);
    // A new controller session: the next message is never stale.
    void resetSequence() { lastSequence_.reset(); }

    bool isActive() const { return !std::holds_alternative<Idle>(state_); }
    bool isScrolling() const { return std::holds_alternative<Scrolling>(state_); }
    bool isInMomentum() const { return std::holds_alternative<Momentum>(state_); }
    std::optional<uint16_t> gestureID() const;
    // When the next momentum step falls due; nothing outside momentum.
    std::optional<uint64_t> nextMomentumAt() const;

    // True: deltas keep the iPad's sign; false: they are negated (the desktop's natural-scrolling
    // preference is off).
    bool natural = true;

    const Limits& limits() const { return limits_; }
    const State& state() const { return state_; }
    std::optional<uint32_t> lastSequence() const { return lastSequence_; }
    const SpikeLaunchLimiter& begins() const { return begins_; }

    bool operator==(const ScrollOutput&) const = default;

private:
    Outcome begin(const framing::ScrollGesture& message, std::optional<ScreenPoint> location,
                  Scale scale, uint64_t now, TabletEventSink& sink);
    // Truncated toward zero and held within the most pixels of one event; non-finite gives 0.
    double whole(double x) const;
    ScrollVector whole(ScrollVector v) const;

    Limits limits_;
    State state_;  // starts idle
    std::optional<uint32_t> lastSequence_;
    SpikeLaunchLimiter begins_;
};

}  // namespace vellox::probe
