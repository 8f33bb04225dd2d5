#pragma once

#include <array>
#include <optional>

#include "TabletProtocol/ClockOffsetEstimate.h"
#include "TabletProtocol/TimestampPoint.h"
#include "TabletProtocol/WireMeasures.h"

namespace vellox::protocol {

// When one sample or frame passed each pipeline point, at most one instant per point, each on
// its point's clock. Interval queries never throw: a missing point, a wrong order on one clock,
// an estimate for other clocks, an instant at or above 2^63 or a signed overflow all give nothing,
// which callers treat as not measured.
class TimestampTrace {
public:
    TimestampTrace() = default;

    // Replaces an earlier instant of the same point.
    void record(TimestampPoint point, MonotonicInstant instant);
    std::optional<MonotonicInstant> instant(TimestampPoint at) const;

    // sameClock(to - from) when both points are on one clock, both are recorded and to is not
    // earlier than from.
    std::optional<MeasuredInterval> sameClockInterval(TimestampPoint from, TimestampPoint to) const;
    // The same-clock interval when the points share a clock; otherwise crossClock, with the end
    // on the estimate's remote clock moved into local time, when the estimate joins exactly these
    // two clocks. A negative result is kept.
    std::optional<MeasuredInterval> interval(TimestampPoint from, TimestampPoint to,
                                             const ClockOffsetEstimate& estimate) const;

    bool operator==(const TimestampTrace&) const = default;

private:
    // Indexed by the point's raw value; no heap for a trace per frame.
    std::array<std::optional<MonotonicInstant>, 24> instants{};
};

}  // namespace vellox::protocol
