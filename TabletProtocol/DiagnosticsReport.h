#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "TabletProtocol/LatencyRecorder.h"
#include "TabletProtocol/TimestampPoint.h"
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol {

// The delays a diagnostics report may summarise.
enum class DiagnosticMetric : uint8_t {
    inputSendQueueAge = 1,     // pen input waiting in the iPad's send queue
    inputReceiveToPost = 2,    // inputReceive to inputPost on the Mac
    captureToSend = 3,         // screenCapture to videoSend on the Mac
    roundTrip = 4,             // ping to pong
    videoSendQueueAge = 5,     // video waiting in the Mac's send queue
    videoDecodeToPresent = 6,  // decoding a frame to presenting it on the iPad
};
inline constexpr std::array<DiagnosticMetric, 6> allDiagnosticMetrics = {
    DiagnosticMetric::inputSendQueueAge, DiagnosticMetric::inputReceiveToPost,
    DiagnosticMetric::captureToSend,     DiagnosticMetric::roundTrip,
    DiagnosticMetric::videoSendQueueAge, DiagnosticMetric::videoDecodeToPresent,
};
std::optional<DiagnosticMetric> diagnosticMetricFromRaw(uint8_t raw);
constexpr bool isRoundTrip(DiagnosticMetric metric) {
    return metric == DiagnosticMetric::roundTrip;
}

// What a receiver did with the messages of one window.
struct ReceiveCounters {
    uint32_t accepted = 0;
    uint32_t rejectedMalformed = 0;
    uint32_t rejectedStale = 0;
    uint32_t rejectedWrongSession = 0;
    uint32_t rejectedOversize = 0;
    uint32_t droppedExpired = 0;

    bool operator==(const ReceiveCounters&) const = default;
};

// A periodic report either peer may send: one window's counters and delay summaries. 42 bytes
// plus 29 per metric:
//   0 clock, 1 u64 windowStart, 9 u64 windowEnd, 17 six u32 counters, 41 metric count, then per
//   metric: id, u32 count, u64 p50, p95, max
// Metrics travel in ascending id order.
class DiagnosticsReport {
public:
    static constexpr MessageType messageType = MessageType::diagnosticsReport;
    static constexpr std::size_t maxMetrics = 6;
    using Metrics = std::map<DiagnosticMetric, LatencySummary>;

    // Throws inconsistent "window ends before it starts", then countOutOfRange "metrics".
    DiagnosticsReport(ClockDomain clock, MonotonicInstant windowStart, MonotonicInstant windowEnd,
                      ReceiveCounters counters, Metrics metrics);

    ClockDomain clock() const { return clock_; }
    MonotonicInstant windowStart() const { return windowStart_; }
    MonotonicInstant windowEnd() const { return windowEnd_; }
    const ReceiveCounters& counters() const { return counters_; }
    const Metrics& metrics() const { return metrics_; }

    void encode(WireWriter& writer) const;
    // The window's order is judged after every metric was read.
    static DiagnosticsReport decode(WireReader& reader);

    bool operator==(const DiagnosticsReport&) const = default;

private:
    ClockDomain clock_;
    MonotonicInstant windowStart_;
    MonotonicInstant windowEnd_;
    ReceiveCounters counters_;
    Metrics metrics_;
};

}  // namespace vellox::protocol
