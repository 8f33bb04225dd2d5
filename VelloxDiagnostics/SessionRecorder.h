#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelloxDiagnostics/DelaySummary.h"
#include "VelloxDiagnostics/DiagRoute.h"
#include "VelloxDiagnostics/LatencyHistogram.h"
#include "VelloxDiagnostics/OutputCounters.h"
#include "VelloxDiagnostics/ThermalLevel.h"

namespace vellox::diagnostics {

// One accepted diagnostics tick as the session recorder sees it. Counters and the histogram are
// the differences of this second, not totals.
struct SecondRecord {
    uint64_t at = 0;     // monotonic time of the tick
    uint64_t nanos = 0;  // since the previous tick, 0 for the first
    std::optional<DiagRoute> route;
    std::optional<DelaySummary> delay;  // only when pen samples arrived
    uint64_t lost = 0;
    int64_t reconnected = 0;
    bool routeChanged = false;
    std::optional<int64_t> roundTripMs;
    OutputCounters counters;
    LatencyHistogram receiveToPost;
    std::optional<double> cpuPercent;  // percent of one core
    std::optional<uint64_t> footprintBytes;
    std::optional<ThermalLevel> thermal;

    SecondRecord() = default;
    // Stores the fields as given, except that a negative reconnect count becomes 0 and a CPU
    // figure that is negative or not finite is dropped.
    SecondRecord(uint64_t at, uint64_t nanos, std::optional<DiagRoute> route,
                 std::optional<DelaySummary> delay, uint64_t lost, int64_t reconnected,
                 bool routeChanged, std::optional<int64_t> roundTripMs, OutputCounters counters,
                 LatencyHistogram receiveToPost, std::optional<double> cpuPercent,
                 std::optional<uint64_t> footprintBytes, std::optional<ThermalLevel> thermal);

    bool operator==(const SecondRecord&) const = default;
};

// Whole seconds of a minute by route.
struct RouteSeconds {
    int64_t usb = 0;
    int64_t wifi = 0;
    int64_t direct = 0;
    int64_t none = 0;  // time with no route

    bool operator==(const RouteSeconds&) const = default;
};

// One minute of a recording session as the export file carries it.
struct MinuteSummary {
    int64_t minute = 0;  // counting from 1
    int64_t seconds = 0;
    RouteSeconds routes;
    int64_t drawingSeconds = 0;
    std::optional<double> delayTypicalMs;
    std::optional<double> delayWorstMs;
    uint64_t lost = 0;
    int64_t reconnects = 0;
    int64_t routeChanges = 0;
    std::optional<int64_t> roundTripMs;
    uint64_t posted = 0;
    uint64_t postFailures = 0;
    uint64_t releaseFailures = 0;
    uint64_t malformed = 0;
    std::optional<LatencyStats> receiveToPost;
    std::optional<double> cpuMeanPercent;
    std::optional<double> cpuMaxPercent;
    std::optional<double> memoryMB;
    std::optional<ThermalLevel> thermal;

    bool operator==(const MinuteSummary&) const = default;
};

// All four route keys always. Missing figures of a summary are left out (never null); reading
// requires the always-written keys and throws a nlohmann::json exception on a missing required key
// or a value of the wrong type.
void to_json(nlohmann::json& json, const RouteSeconds& routes);
void to_json(nlohmann::ordered_json& json, const RouteSeconds& routes);
void from_json(const nlohmann::json& json, RouteSeconds& routes);
void from_json(const nlohmann::ordered_json& json, RouteSeconds& routes);
void to_json(nlohmann::json& json, const MinuteSummary& summary);
void to_json(nlohmann::ordered_json& json, const MinuteSummary& summary);
void from_json(const nlohmann::json& json, MinuteSummary& summary);
void from_json(const nlohmann::ordered_json& json, MinuteSummary& summary);

// The per-minute account of a recording session. Each reading's span of time is credited to the
// minute it falls in; a reading's figures count in the minute it ends in. Stops by itself after
// 240 minutes of session time. Readings that do not fit are ignored without a trace.
// A value inside the diagnostics collector, changed on the main thread only.
struct SessionRecorder {
    static constexpr int64_t maxMinutes = 240;
    static constexpr uint64_t minuteNanos = 60'000'000'000;
    static constexpr uint64_t maxCreditNanos = 5'000'000'000;
    static constexpr std::size_t maxSamples = 600;

    // The open minute's running figures.
    struct Accumulator {
        int64_t readings = 0;
        uint64_t cover = 0;
        uint64_t usb = 0;
        uint64_t wifi = 0;
        uint64_t direct = 0;
        uint64_t none = 0;
        uint64_t drawing = 0;
        std::vector<double> delays;  // per-second medians, ms with one decimal
        std::optional<double> worst;
        uint64_t lost = 0;
        int64_t reconnects = 0;
        int64_t routeChanges = 0;
        std::vector<int64_t> rtts;
        OutputCounters counters;
        LatencyHistogram receiveToPost;
        double cpuWeighted = 0;
        uint64_t cpuNanos = 0;
        std::optional<double> cpuMax;
        std::optional<uint64_t> footprint;
        std::optional<ThermalLevel> thermal;

        MinuteSummary summary(int64_t minute) const;

        bool operator==(const Accumulator&) const = default;
    };

    std::vector<MinuteSummary> minutes;
    bool stopped = false;
    bool hitCap = false;
    LatencyHistogram receiveToPost;  // the whole session
    std::optional<uint64_t> origin;  // start of session time
    std::optional<uint64_t> latest;  // `at` of the latest reading taken
    int64_t currentIndex = 0;
    Accumulator current;

    void record(const SecondRecord& reading);
    // Closes the open minute and takes no more readings; idempotent.
    void stop();

    // Whole seconds of session time so far.
    int64_t seconds() const;
    // The closed minutes and, when it holds a reading, the open one.
    std::vector<MinuteSummary> allMinutes() const;

    bool operator==(const SessionRecorder&) const = default;

private:
    void closeMinute();
};

}  // namespace vellox::diagnostics
