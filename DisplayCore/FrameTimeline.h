#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "DisplayCore/FrameStage.h"
#include "DisplayCore/VideoMessage.h"
#include "TabletProtocol/ClockOffsetEstimate.h"
#include "TabletProtocol/LatencyRecorder.h"
#include "TabletProtocol/TimestampTrace.h"

namespace vellox::display {

// Display mode's time base: nanoseconds of the monotonic clock, which the drivers read through
// platform::Clock and hand in as "now".
namespace MonotonicClock {
// Nothing for a negative, infinite or NaN value or one of 18,000,000,000 s or more; otherwise
// rounded to the nearest nanosecond, halves away from zero.
std::optional<uint64_t> nanoseconds(double seconds);
}  // namespace MonotonicClock

// One frame's timestamps: the Mac's four, carried by its slices, and the iPad's own.
struct FrameTimeline {
    protocol::TimestampTrace trace;

    static FrameTimeline make(uint64_t capture, uint64_t encodeStart, uint64_t encodeEnd,
                              uint64_t send);
    void record(protocol::TimestampPoint point, uint64_t at);
    // Nothing when a point is missing, runs backwards, or (for the stages that cross clocks) no
    // estimate is given or the corrected interval comes out negative.
    std::optional<uint64_t>
    latency(FrameStage stage, const std::optional<protocol::ClockOffsetEstimate>& estimate) const;

    bool operator==(const FrameTimeline&) const = default;
};

// The offset between the iPad's clock and the Mac's, from the newest ping/pong exchanges.
class ClockSync {
public:
    static constexpr std::size_t capacity = 64;

    explicit ClockSync(uint64_t maxUncertaintyNanos = 2'000'000)
        : maxUncertaintyNanos_(maxUncertaintyNanos) {}

    // The ping's send and the pong's arrival on the iPad's clock; the ping's arrival and the
    // pong's send on the Mac's. An exchange that gives no estimate is only counted.
    void add(uint64_t pingSentAt, uint64_t pingReceivedAt, uint64_t pongSentAt,
             uint64_t pongReceivedAt);
    // The most certain held estimate (the earliest on a tie) if it is certain enough.
    std::optional<protocol::ClockOffsetEstimate> bestEstimate() const;

    uint64_t maxUncertaintyNanos() const { return maxUncertaintyNanos_; }
    const std::vector<protocol::ClockOffsetEstimate>& estimates() const { return estimates_; }
    int64_t next() const { return next_; }
    int64_t rejected() const { return rejected_; }

private:
    uint64_t maxUncertaintyNanos_;
    std::vector<protocol::ClockOffsetEstimate> estimates_;
    int64_t next_ = 0;
    int64_t rejected_ = 0;
};

// The latencies and counters of one report window on the iPad, closed into a receiver report.
class DisplayStatsWindow {
public:
    DisplayStatsWindow(uint64_t start, int64_t capacity);

    // A presented frame: counted, and each measurable stage recorded.
    void record(const FrameTimeline& frame,
                const std::optional<protocol::ClockOffsetEstimate>& estimate);
    // The window's report; the window then restarts at now, empty.
    ReceiverReport finish(uint64_t now,
                          const std::optional<protocol::ClockOffsetEstimate>& estimate);

    // The counters accumulate here during the window.
    ReceiverReport& report() { return report_; }
    const ReceiverReport& report() const { return report_; }
    uint64_t start() const { return start_; }
    const std::map<FrameStage, protocol::LatencyRecorder>& recorders() const { return recorders_; }

private:
    std::map<FrameStage, protocol::LatencyRecorder> recorders_;
    ReceiverReport report_;
    uint64_t start_;
};

}  // namespace vellox::display
