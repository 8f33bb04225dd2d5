/*
 * Checks, writes and reads one window's receive counters and delay summaries. The constructor is
 * the gate: it refuses a reversed window or too many metrics, and encode relies on that when it
 * narrows the metric count to one byte. decode reads the fields in the order encode writes them,
 * applies stricter rules to the metric ids, and finishes through the same constructor. Faults
 * found here leave as a thrown WireError, so a caller gets a complete report or none.
 */
#include "TabletProtocol/DiagnosticsReport.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

namespace {

// Equal ends pass, so a window of zero length is valid.
void checkWindow(MonotonicInstant start, MonotonicInstant end) {
    if (end < start) throw WireError(WireError::Inconsistent{"window ends before it starts"});
}

}  // namespace

std::optional<DiagnosticMetric> diagnosticMetricFromRaw(uint8_t raw) {
    // The range test must come before the cast and has to grow with the enum: 0 and 7 give
    // nullopt, 6 gives videoDecodeToPresent.
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<DiagnosticMetric>(raw);
}

DiagnosticsReport::DiagnosticsReport(ClockDomain clock, MonotonicInstant windowStart,
                                     MonotonicInstant windowEnd, ReceiveCounters counters,
                                     Metrics metrics)
    : clock_(clock), windowStart_(windowStart), windowEnd_(windowEnd), counters_(counters),
      metrics_(std::move(metrics)) {
    checkWindow(windowStart, windowEnd);
    // A map holds each metric once, so only a caller's own enum values could pass six.
    if (metrics_.size() > maxMetrics) {
        throw WireError(WireError::CountOutOfRange{"metrics",
                                                   static_cast<int64_t>(metrics_.size()),
                                                   {0, static_cast<int64_t>(maxMetrics)}});
    }
}

void DiagnosticsReport::encode(WireWriter& writer) const {
    writer.writeU8(static_cast<uint8_t>(clock_), "u8");
    writer.writeU64(windowStart_.nanoseconds, "u64");
    writer.writeU64(windowEnd_.nanoseconds, "u64");
    // The braces fix the wire order, which decode repeats field by field; swapping two names here
    // would swap counters at the receiver with no error.
    for (uint32_t counter :
         {counters_.accepted, counters_.rejectedMalformed, counters_.rejectedStale,
          counters_.rejectedWrongSession, counters_.rejectedOversize, counters_.droppedExpired})
        writer.writeU32(counter, "u32");
    writer.writeU8(static_cast<uint8_t>(metrics_.size()), "u8");
    // The map is ordered by metric, so entries go out in ascending id order.
    for (const auto& [metric, summary] : metrics_) {
        writer.writeU8(static_cast<uint8_t>(metric), "u8");
        writer.writeU32(summary.count(), "u32");
        writer.writeU64(summary.p50(), "u64");
        writer.writeU64(summary.p95(), "u64");
        writer.writeU64(summary.max(), "u64");
    }
}

DiagnosticsReport DiagnosticsReport::decode(WireReader& reader) {
    const ClockDomain clock = reader.readEnum("clock", clockDomainFromRaw);
    const MonotonicInstant start{reader.readU64("windowStart")};
    const MonotonicInstant end{reader.readU64("windowEnd")};
    ReceiveCounters counters;
    counters.accepted = reader.readU32("accepted");
    counters.rejectedMalformed = reader.readU32("rejectedMalformed");
    counters.rejectedStale = reader.readU32("rejectedStale");
    counters.rejectedWrongSession = reader.readU32("rejectedWrongSession");
    counters.rejectedOversize = reader.readU32("rejectedOversize");
    counters.droppedExpired = reader.readU32("droppedExpired");

    const uint8_t count = reader.readU8("metricCount");
    // Checked before the loop, so a count of 7 fails without reading an entry.
    if (count > maxMetrics) {
        throw WireError(
            WireError::CountOutOfRange{"metrics", count, {0, static_cast<int64_t>(maxMetrics)}});
    }
    Metrics metrics;
    uint8_t previous = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t raw = reader.readU8("metric");
        // Starting previous at 0 makes id 0 fail here as out of order, before the enum lookup. Ids
        // 2, 5, 5 fail at the second 5, while 2, 7 pass this test and fail below as an unknown
        // metric.
        if (raw <= previous) {
            throw WireError(
                WireError::Inconsistent{"metrics must be unique and in ascending id order"});
        }
        const auto metric = diagnosticMetricFromRaw(raw);
        if (!metric) throw WireError(WireError::UnknownEnumValue{"metric", raw});
        previous = raw;
        const uint32_t n = reader.readU32("count");
        const uint64_t p50 = reader.readU64("p50");
        const uint64_t p95 = reader.readU64("p95");
        const uint64_t max = reader.readU64("max");
        // The ids climb strictly, so emplace finds no earlier entry and drops nothing.
        metrics.emplace(*metric, LatencySummary(n, p50, p95, max));
    }
    checkWindow(start, end);
    return DiagnosticsReport(clock, start, end, counters, std::move(metrics));
}

}  // namespace vellox::protocol
