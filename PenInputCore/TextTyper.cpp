#include "PenInputCore/TextTyper.h"

#include "PenInputCore/TabletEventSink.h"

#include <algorithm>

namespace vellox::probe {

TextTyper::TextTyper() : TextTyper(Limits{}) {}

TextTyper::TextTyper(Limits limits)
    : limits_(limits), limiter_(limits.minIntervalNanos, limits.windowNanos, limits.maxPerWindow) {}

std::optional<TextTyper::Refusal> TextTyper::enqueue(uint16_t id, std::string_view text,
                                                     bool pressReturn, uint64_t now) {
    const bool busy = limits_.maxQueued <= 0
                          ? !queue_.empty()
                          : static_cast<int64_t>(queue_.size()) >= limits_.maxQueued;
    if (busy) return Refusal::busy;
    if (!limiter_.allow(now)) return Refusal::rateLimited;
    std::vector<TypingStroke> strokes =
        TypingStroke::strokes(text, pressReturn, limits_.charactersPerStroke);
    if (queue_.empty()) nextStepAt_ = now;  // the first step may run at once
    queue_.push_back(Job{id, std::move(strokes), 0});
    return std::nullopt;
}

TextTyper::Step TextTyper::step(uint64_t now, TabletEventSink& sink) {
    if (queue_.empty()) return Typed{};
    if (now < nextStepAt_) return Typed{0, {}, nextStepAt_};

    int64_t budget = std::max<int64_t>(limits_.strokesPerStep, 1);
    Typed typed;
    while (!queue_.empty()) {
        Job& job = queue_.front();
        if (job.next >= job.strokes.size()) {
            typed.finished.push_back(job.id);
            queue_.pop_front();
            // The next text waits for the strokes of this one still on their way: a failure
            // among them is this text's.
            if (sink.typingInFlight()) break;
            continue;
        }
        const TypingStroke& stroke = job.strokes[job.next];
        SinkResult result;
        try {
            result = sink.type(stroke);
        } catch (...) {
            // Half a text is worse than none: abandon every queued text, the failing one too.
            Failed failure{stroke, {}};
            failure.dropped = cancelAll();
            return failure;
        }
        if (result == SinkResult::posted) ++typed.posted;
        ++job.next;
        if (--budget == 0) break;
    }
    // A text whose last stroke was just typed is reported in this step.
    while (!queue_.empty() && queue_.front().next >= queue_.front().strokes.size()) {
        typed.finished.push_back(queue_.front().id);
        queue_.pop_front();
    }
    nextStepAt_ = now + limits_.stepIntervalNanos;
    if (!queue_.empty()) typed.nextAt = nextStepAt_;
    return typed;
}

std::vector<uint16_t> TextTyper::cancelAll() {
    std::vector<uint16_t> ids = queuedIDs();
    queue_.clear();
    return ids;
}

std::vector<uint16_t> TextTyper::queuedIDs() const {
    std::vector<uint16_t> ids;
    ids.reserve(queue_.size());
    for (const Job& job : queue_)
        ids.push_back(job.id);
    return ids;
}

int64_t TextTyper::remainingStrokes() const {
    int64_t remaining = 0;
    for (const Job& job : queue_)
        remaining += static_cast<int64_t>(job.strokes.size() - job.next);
    return remaining;
}

}  // namespace vellox::probe
