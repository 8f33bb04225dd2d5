#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelloxDiagnostics/LatencyHistogram.h"
#include "VelloxDiagnostics/ProcessSample.h"
#include "VelloxDiagnostics/ThermalLevel.h"

namespace vellox::diagnostics {

// The iPad's account of its own pen send path: how long a pen state waits between the link taking
// it and the network stack reporting it processed, per route, what failed, was superseded or was
// dropped, and the app's CPU, memory and heat, over the whole recording and per minute. Stops by
// itself 240 minutes after its creation. The Mac carries it for the iPad and never runs it.
// A plain value; the caller passes every time (monotonic nanoseconds) and applies events in the
// order it sees them.
struct SendQueueRecorder {
    enum class Route : uint8_t { usb, wifi };
    static constexpr std::array<Route, 2> allRoutes{Route::usb, Route::wifi};

    static constexpr int64_t maxMinutes = 240;
    static constexpr uint64_t minuteNanos = 60'000'000'000;
    static constexpr uint64_t maxNanos = maxMinutes * minuteNanos;

    // One route's figures over the whole recording.
    struct Lane {
        LatencyHistogram age;
        uint64_t failed = 0;
        uint64_t superseded = 0;
        uint64_t dropped = 0;

        bool operator==(const Lane&) const = default;
    };

    // One minute of the recording, numbered from 1.
    struct Minute {
        int64_t minute = 0;
        std::optional<LatencyStats> usb;
        std::optional<LatencyStats> wifi;
        uint64_t usbFailed = 0;
        uint64_t wifiFailed = 0;
        uint64_t usbSuperseded = 0;
        uint64_t wifiSuperseded = 0;
        uint64_t usbDropped = 0;
        uint64_t wifiDropped = 0;
        std::optional<double> cpuMeanPercent;
        std::optional<double> cpuMaxPercent;
        std::optional<double> memoryMB;
        std::optional<ThermalLevel> thermal;

        bool operator==(const Minute&) const = default;
    };

    // The open minute; arrays are indexed by route (usb 0, wifi 1).
    struct Accumulator {
        int64_t events = 0;
        std::array<LatencyHistogram, 2> age;
        std::array<uint64_t, 2> failed{};
        std::array<uint64_t, 2> superseded{};
        std::array<uint64_t, 2> dropped{};
        double cpuWeighted = 0;
        uint64_t cpuNanos = 0;
        std::optional<double> cpuMax;
        std::optional<uint64_t> footprint;
        std::optional<ThermalLevel> thermal;

        Minute minute(int64_t number) const;

        bool operator==(const Accumulator&) const = default;
    };

    Lane usb;
    Lane wifi;
    uint64_t refused = 0;  // events before the origin or with impossible times
    std::vector<Minute> minutes;
    bool stopped = false;
    bool hitCap = false;
    uint64_t origin = 0;
    uint64_t latest = 0;
    int64_t currentIndex = 0;
    Accumulator current;
    std::optional<uint64_t> lastProcessAt;
    uint64_t lastCPUNanos = 0;

    // Recording starts now: `now` is the origin.
    explicit SendQueueRecorder(uint64_t now) : origin(now), latest(now) {}

    // A pen state taken to send at `taken` whose processed report reached the app at `reported`.
    void recordSend(Route route, uint64_t taken, uint64_t reported, bool failed);
    void recordSuperseded(Route route, uint64_t at);
    void recordDropped(Route route, uint64_t at);
    void recordProcess(const ProcessSample& sample, uint64_t at);
    void stop();

    const Lane& lane(Route route) const { return route == Route::usb ? usb : wifi; }
    int64_t seconds() const;
    // The closed minutes and, when it holds an event, the open one.
    std::vector<Minute> allMinutes() const;

    bool operator==(const SendQueueRecorder&) const = default;

private:
    Lane& laneRef(Route route) { return route == Route::usb ? usb : wifi; }
    bool advance(uint64_t at);
    void closeMinute();
};

// "usb", "wifi": the JSON and raw form.
std::string_view text(SendQueueRecorder::Route route);
std::optional<SendQueueRecorder::Route> sendQueueRouteFromText(std::string_view text);

void to_json(nlohmann::json& json, SendQueueRecorder::Route route);
void from_json(const nlohmann::json& json, SendQueueRecorder::Route& route);

// "minute" and the six counts always; "usb", "wifi", "cpuMeanPercent", "cpuMaxPercent",
// "memoryMB", "thermal" only when present. Reading requires the always-written keys and throws a
// nlohmann::json exception otherwise.
void to_json(nlohmann::json& json, const SendQueueRecorder::Minute& minute);
void to_json(nlohmann::ordered_json& json, const SendQueueRecorder::Minute& minute);
void from_json(const nlohmann::json& json, SendQueueRecorder::Minute& minute);
void from_json(const nlohmann::ordered_json& json, SendQueueRecorder::Minute& minute);

}  // namespace vellox::diagnostics
