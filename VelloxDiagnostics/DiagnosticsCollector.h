#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelloxDiagnostics/DelayHistory.h"
#include "VelloxDiagnostics/DelaySummary.h"
#include "VelloxDiagnostics/DiagErrorCode.h"
#include "VelloxDiagnostics/DiagRoute.h"
#include "VelloxDiagnostics/FrameRateReading.h"
#include "VelloxDiagnostics/LatencyHistogram.h"
#include "VelloxDiagnostics/OutputCounters.h"
#include "VelloxDiagnostics/ProcessSample.h"
#include "VelloxDiagnostics/SessionRecorder.h"

namespace vellox::diagnostics {

// One snapshot of the pen link and the app, taken by the app once a second. Counts are
// cumulative; the collector turns them into per-second figures.
struct DiagnosticsTick {
    uint64_t at = 0;  // monotonic nanoseconds
    std::optional<DiagRoute> route;
    std::optional<DelaySummary> delay;
    uint64_t lostTotal = 0;
    std::optional<int64_t> roundTripMs;
    OutputCounters counters;
    std::optional<DiagErrorCode> error;
    LatencyHistogram receiveToPost;
    int64_t reconnectTotal = 0;
    std::vector<uint32_t> reconnectMillis;  // oldest first, at most 256
    std::optional<ProcessSample> process;
    std::optional<FrameRateReading> frameRates;

    static constexpr int64_t maxRoundTripMs = 99'999;
    static constexpr std::size_t maxReconnectMillis = 256;

    DiagnosticsTick() = default;
    // A round trip outside 0...99,999 ms is dropped, a negative reconnect total is 0, only the
    // newest 256 reconnect durations are kept and an empty frame-rate reading is none.
    DiagnosticsTick(uint64_t at, std::optional<DiagRoute> route, std::optional<DelaySummary> delay,
                    uint64_t lostTotal, std::optional<int64_t> roundTripMs, OutputCounters counters,
                    std::optional<DiagErrorCode> error, LatencyHistogram receiveToPost,
                    int64_t reconnectTotal, std::vector<uint32_t> reconnectMillis,
                    std::optional<ProcessSample> process,
                    std::optional<FrameRateReading> frameRates);

    bool operator==(const DiagnosticsTick&) const = default;
};

// One entry of the collector's event list.
struct DiagEvent {
    enum class Kind : uint8_t { disconnected, reconnected, routeChanged, error };

    uint32_t t = 0;  // second index of the tick that raised it
    Kind kind = Kind::disconnected;
    std::optional<DiagRoute> route;
    std::optional<DiagErrorCode> code;  // error events
    std::optional<uint32_t> ms;         // reconnect duration

    bool operator==(const DiagEvent&) const = default;
};

inline constexpr std::array<DiagEvent::Kind, 4> allDiagEventKinds{
    DiagEvent::Kind::disconnected, DiagEvent::Kind::reconnected, DiagEvent::Kind::routeChanged,
    DiagEvent::Kind::error};

// "disconnected", "reconnected", "routeChanged", "error".
std::string_view text(DiagEvent::Kind kind);
std::optional<DiagEvent::Kind> diagEventKindFromText(std::string_view text);

// "t" and "kind" always; "route", "code" and "ms" only when present. Reading requires "t" and
// "kind" and throws a nlohmann::json exception otherwise or on an unknown kind.
void to_json(nlohmann::json& json, const DiagEvent& event);
void to_json(nlohmann::ordered_json& json, const DiagEvent& event);
void from_json(const nlohmann::json& json, DiagEvent& event);
void from_json(const nlohmann::ordered_json& json, DiagEvent& event);

// The Mac app's diagnostics memory: turns the stream of once-a-second snapshots into the delay
// history, events, reconnect figures and, while recording, the per-minute session. A plain value
// owned by the app model on the main thread; every time comes in with the tick.
struct DiagnosticsCollector {
    static constexpr std::size_t maxEvents = 256;
    static constexpr std::size_t maxReconnectMillis = 256;

    DelayHistory history;
    std::vector<DiagEvent> events;  // oldest first
    int64_t reconnects = 0;
    std::vector<uint32_t> reconnectMillis;  // oldest first
    std::optional<SessionRecorder> session;
    std::optional<DiagErrorCode> lastError;
    OutputCounters counters;
    std::optional<FrameRateReading> frameRates;
    std::optional<uint32_t> frameRatesAt;
    std::optional<uint64_t> startAt;  // second index 0
    std::optional<DiagnosticsTick> last;
    std::optional<DiagRoute> lastPointRoute;
    int64_t reconnectTotalSeen = 0;

    // False, changing nothing, for a tick earlier than the first or not later than the last.
    bool record(const DiagnosticsTick& tick);
    // Begins a fresh recording session, replacing any earlier one.
    void startSession();
    // Closes the running session's open minute and stops it; a stopped one stays for export.
    void stopSession();
    bool isRecording() const;

    // Whole seconds since the first tick, rounded half up and capped at 4,294,967,295; none
    // before the first tick or for an earlier time.
    std::optional<uint32_t> secondIndex(uint64_t at) const;

    bool operator==(const DiagnosticsCollector&) const = default;

private:
    void appendEvent(DiagEvent event);
};

}  // namespace vellox::diagnostics
