/*
 * Collects a frame's pipeline instants and turns them into latencies per stage. Stages within one
 * clock are plain differences; those between Mac and iPad also need a clock offset estimate, which
 * ClockSync picks from recent ping-pong exchanges. DisplayStatsWindow gathers the latencies of
 * presented frames and hands them out as a report, then starts over.
 */
#include "DisplayCore/FrameTimeline.h"

#include <cmath>

#include "TabletProtocol/WireError.h"

namespace vellox::display {

using protocol::ClockDomain;
using protocol::ClockOffsetEstimate;
using protocol::LatencyRecorder;
using protocol::MeasuredInterval;
using protocol::MonotonicInstant;
using protocol::TimestampPoint;

std::optional<uint64_t> MonotonicClock::nanoseconds(double seconds) {
    // The upper bound keeps the cast in range: 18,000,000,000 seconds are 1.8e19 nanoseconds, just
    // under the uint64_t limit of about 1.84e19. A NaN fails isfinite.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 18'000'000'000.0) return std::nullopt;
    return static_cast<uint64_t>(std::round(seconds * 1e9));
}

FrameTimeline FrameTimeline::make(uint64_t capture, uint64_t encodeStart, uint64_t encodeEnd,
                                  uint64_t send) {
    FrameTimeline timeline;
    timeline.record(TimestampPoint::screenCapture, capture);
    timeline.record(TimestampPoint::encodeStart, encodeStart);
    timeline.record(TimestampPoint::encodeEnd, encodeEnd);
    timeline.record(TimestampPoint::videoSend, send);
    return timeline;
}

void FrameTimeline::record(TimestampPoint point, uint64_t at) {
    trace.record(point, MonotonicInstant{at});
}

std::optional<uint64_t>
FrameTimeline::latency(FrameStage stage, const std::optional<ClockOffsetEstimate>& estimate) const {
    const TimestampPoint from = startPoint(stage);
    const TimestampPoint to = endPoint(stage);
    if (!crossesClocks(stage)) {
        const auto interval = trace.sameClockInterval(from, to);
        if (!interval) return std::nullopt;
        return std::get<MeasuredInterval::SameClock>(interval->value).nanoseconds;
    }
    // Without an estimate, transport and captureToGlass have no latency, while the other stages
    // can still be measured.
    if (!estimate) return std::nullopt;
    const auto interval = trace.interval(from, to, *estimate);
    if (!interval) return std::nullopt;
    const auto* cross = std::get_if<MeasuredInterval::CrossClock>(&interval->value);
    // An error in the offset can exceed a short latency and make it negative. The cast below would
    // turn that into a huge number, so it counts as unmeasured.
    if (!cross || cross->nanoseconds < 0) return std::nullopt;
    return static_cast<uint64_t>(cross->nanoseconds);
}

void ClockSync::add(uint64_t pingSentAt, uint64_t pingReceivedAt, uint64_t pongSentAt,
                    uint64_t pongReceivedAt) {
    ClockOffsetEstimate estimate;
    try {
        estimate =
            ClockOffsetEstimate::fromPingPong(ClockDomain::iPad, ClockDomain::mac, pingSentAt,
                                              pingReceivedAt, pongSentAt, pongReceivedAt);
    } catch (const protocol::WireError&) {
        // An exchange that yields no estimate is counted and leaves the stored ones and next_ as
        // they were.
        ++rejected_;
        return;
    }
    if (estimates_.size() < capacity)
        estimates_.push_back(estimate);
    else
        estimates_[static_cast<std::size_t>(next_)] = estimate;
    // Advances after an append as well as an overwrite, so a full buffer is overwritten slot by
    // slot in turn.
    next_ = (next_ + 1) % static_cast<int64_t>(capacity);
}

std::optional<ClockOffsetEstimate> ClockSync::bestEstimate() const {
    const ClockOffsetEstimate* best = nullptr;
    for (const auto& estimate : estimates_) {
        // Least uncertainty wins, not the newest; on a tie the one stored first in the buffer
        // stays.
        if (!best || estimate.uncertaintyNanoseconds < best->uncertaintyNanoseconds)
            best = &estimate;
    }
    // Even the best is withheld when it is too uncertain; exactly the maximum still passes.
    if (!best || best->uncertaintyNanoseconds > maxUncertaintyNanos_) return std::nullopt;
    return *best;
}

DisplayStatsWindow::DisplayStatsWindow(uint64_t start, int64_t capacity) : start_(start) {
    // Each stage gets its recorder here, which record relies on when it calls at().
    for (FrameStage stage : allFrameStages)
        recorders_.emplace(stage, LatencyRecorder(capacity));
}

void DisplayStatsWindow::record(const FrameTimeline& frame,
                                const std::optional<ClockOffsetEstimate>& estimate) {
    ++report_.framesPresented;
    // A frame without captureToGlass is still presented, and its measurable stages are recorded
    // below.
    if (!frame.latency(FrameStage::captureToGlass, estimate)) ++report_.framesUnmeasured;
    for (FrameStage stage : allFrameStages) {
        if (const auto latency = frame.latency(stage, estimate))
            recorders_.at(stage).record(*latency);
    }
}

ReceiverReport DisplayStatsWindow::finish(uint64_t now,
                                          const std::optional<ClockOffsetEstimate>& estimate) {
    ReceiverReport report = report_;
    report.stages.clear();
    for (const auto& [stage, recorder] : recorders_) {
        const auto summary = recorder.summary();
        // A stage without samples is left out of the report instead of appearing as zeros.
        if (summary.count() > 0) report.stages.emplace(stage, summary);
    }
    // The subtraction is unsigned and would wrap if now lay before the start.
    report.windowNanos = now >= start_ ? now - start_ : 0;
    report.offsetUncertainty = estimate ? estimate->uncertaintyNanoseconds : 0;

    // Read before the assignment below replaces the recorders, so the next window keeps the same
    // capacity. That window starts at now with fresh counters.
    const int64_t capacity = recorders_.empty() ? 1024 : recorders_.begin()->second.capacity();
    *this = DisplayStatsWindow(now, capacity);
    return report;
}

}  // namespace vellox::display
