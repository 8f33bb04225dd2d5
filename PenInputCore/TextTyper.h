#pragma once

#include "PenInputCore/SpikeLaunchLimiter.h"
#include "PenInputCore/TypingStroke.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace vellox::probe {

class TabletEventSink;

// Types the texts the controlling iPad sends, a few strokes per step at a fixed pace, so a long
// text never floods the event system and can be abandoned as a whole when a post fails. A plain
// value: the caller passes the time and schedules the steps.
class TextTyper {
public:
    struct Limits {
        uint64_t minIntervalNanos = 200'000'000;  // least time between two accepted texts
        uint64_t windowNanos = 10'000'000'000;    // window of the text rate limit
        int64_t maxPerWindow = 20;                // most texts accepted per window
        int64_t maxQueued = 4;                    // most texts waiting or being typed
        int64_t strokesPerStep = 4;               // most strokes typed in one step
        uint64_t stepIntervalNanos = 16'000'000;  // time between two steps
        int64_t charactersPerStroke = 1;          // most characters joined into one text stroke

        bool operator==(const Limits&) const = default;
    };

    enum class Refusal : uint8_t { rateLimited, busy };

    // A step that ran: strokes the sink really posted, ids of the texts it completed (in queue
    // order), and when to step again (nothing when the queue is empty).
    struct Typed {
        int64_t posted = 0;
        std::vector<uint16_t> finished;
        std::optional<uint64_t> nextAt;
        bool operator==(const Typed&) const = default;
    };
    // The sink threw while typing the stroke; every queued text was abandoned, the failing one
    // included.
    struct Failed {
        TypingStroke stroke;
        std::vector<uint16_t> dropped;
        bool operator==(const Failed&) const = default;
    };
    using Step = std::variant<Typed, Failed>;

    TextTyper();
    explicit TextTyper(Limits limits);

    // Nothing when the text was queued. Busy is decided before the rate limit, so a refused busy
    // text costs no rate.
    std::optional<Refusal> enqueue(uint16_t id, std::string_view text, bool pressReturn,
                                   uint64_t now);
    // Types up to strokesPerStep strokes when the step is due. Never throws.
    Step step(uint64_t now, TabletEventSink& sink);
    // Empties the queue; the ids of the texts it held, in queue order.
    std::vector<uint16_t> cancelAll();

    bool isBusy() const { return !queue_.empty(); }
    std::vector<uint16_t> queuedIDs() const;
    // Strokes not yet typed, over every queued text.
    int64_t remainingStrokes() const;

    const Limits& limits() const { return limits_; }
    uint64_t nextStepAt() const { return nextStepAt_; }

    bool operator==(const TextTyper&) const = default;

private:
    struct Job {
        uint16_t id = 0;
        std::vector<TypingStroke> strokes;
        std::size_t next = 0;
        bool operator==(const Job&) const = default;
    };

    Limits limits_;
    SpikeLaunchLimiter limiter_;
    std::deque<Job> queue_;
    uint64_t nextStepAt_ = 0;
};

}  // namespace vellox::probe
