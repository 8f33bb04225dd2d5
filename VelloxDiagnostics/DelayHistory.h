#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelloxDiagnostics/DiagRoute.h"

namespace vellox::diagnostics {

// One second of the delay history.
struct DelayPoint {
    uint32_t t = 0;                  // seconds since the collector's first tick
    std::optional<DiagRoute> route;  // none when no iPad was connected
    std::optional<double> delayMs;   // median extra arrival delay, one decimal
    std::optional<double> worstMs;   // never below delayMs
    uint32_t lost = 0;

    DelayPoint() = default;
    // Delays that are not finite or negative are dropped, the rest limited to 1,000,000 and
    // rounded to a tenth; the worst is raised to the median (and stands in for a missing one).
    DelayPoint(uint32_t t, std::optional<DiagRoute> route, std::optional<double> delayMs,
               std::optional<double> worstMs, uint32_t lost);

    bool operator==(const DelayPoint&) const = default;
};

// "t" and "lost" always; "route", "delayMs", "worstMs" only when present. Reading takes the values
// as they stand and throws a nlohmann::json exception on a missing or mistyped key.
void to_json(nlohmann::json& json, const DelayPoint& point);
void to_json(nlohmann::ordered_json& json, const DelayPoint& point);
void from_json(const nlohmann::json& json, DelayPoint& point);
void from_json(const nlohmann::ordered_json& json, DelayPoint& point);

// A change of route between two seconds of the history.
struct RouteMark {
    uint32_t t = 0;  // the first second on the new route
    std::optional<DiagRoute> from;
    DiagRoute to = DiagRoute::usb;

    // What the graph prints at the mark: "Cable in", "Cable out", "Wi-Fi" or "Direct".
    std::string_view label() const;

    bool operator==(const RouteMark&) const = default;
};

void to_json(nlohmann::json& json, const RouteMark& mark);
void to_json(nlohmann::ordered_json& json, const RouteMark& mark);
void from_json(const nlohmann::json& json, RouteMark& mark);
void from_json(const nlohmann::ordered_json& json, RouteMark& mark);

// The graph's two views; the raw value is the number of seconds shown.
enum class HistoryRange : uint16_t { oneMinute = 60, tenMinutes = 600 };

inline constexpr std::array<HistoryRange, 2> allHistoryRanges{HistoryRange::oneMinute,
                                                              HistoryRange::tenMinutes};

inline uint32_t seconds(HistoryRange range) {
    return static_cast<uint32_t>(range);
}
std::string_view title(HistoryRange range);
// Exactly 60 or 600.
std::optional<HistoryRange> historyRangeFromSeconds(int64_t seconds);

// The figures shown beside the graph.
struct DelayReadouts {
    std::optional<double> nowMs;
    std::optional<double> typicalMs;
    std::optional<double> worstMs;
    uint64_t lost = 0;

    bool operator==(const DelayReadouts&) const = default;
};

// The last 600 seconds of delay points, oldest first with strictly increasing seconds, and the
// route changes among them (at most 64, none older than the oldest point).
struct DelayHistory {
    static constexpr std::size_t capacity = 600;
    static constexpr std::size_t markCapacity = 64;

    struct Window {
        std::vector<DelayPoint> points;
        std::vector<RouteMark> marks;
        bool operator==(const Window&) const = default;
    };

    std::vector<DelayPoint> points;
    std::vector<RouteMark> marks;
    std::optional<DiagRoute> lastRoute;  // the last route any point carried

    // False, changing nothing, unless the point is newer than the newest one.
    bool append(const DelayPoint& point);
    // Folds a point into the newest one of the same second; false, changing nothing, otherwise.
    bool mergeIntoLast(const DelayPoint& point);

    std::optional<uint32_t> latestSecond() const;
    // The trailing points and marks that fall in the range, counted back from the newest point.
    Window window(HistoryRange range) const;
    DelayReadouts readouts(HistoryRange range) const;

    bool operator==(const DelayHistory&) const = default;

private:
    void noteRoute(const DelayPoint& point);
    void trimMarks();
};

}  // namespace vellox::diagnostics
