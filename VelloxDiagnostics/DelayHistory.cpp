/*
 * Keeps a rolling record of delays by second together with the route changes in it, and derives
 * the graph's slice and figures from that record. A new second enters through append, a further
 * reading of the newest second through mergeIntoLast; both note the route first and trim the marks
 * last. The window and the readouts count back from the newest point, not from a clock, so they
 * stand still while no points arrive.
 */
#include "VelloxDiagnostics/DelayHistory.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/NearestRank.h"
#include "VelloxDiagnostics/Rounding.h"

namespace vellox::diagnostics {

namespace {

std::optional<double> normalisedDelay(std::optional<double> value) {
    // NaN compares false with everything, so the sign test alone would let it through. Zero is
    // kept as a real delay.
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return roundedToTenth(*value);
}

// The worst is never below the median, and a median without a worst is its own worst.
std::optional<double> raisedWorst(std::optional<double> worst, std::optional<double> delay) {
    if (delay && (!worst || *delay > *worst)) return delay;
    return worst;
}

// One template serves both JSON types; in ordered_json the keys keep the order in which they are
// assigned here.
template <typename Json> void writePoint(Json& json, const DelayPoint& point) {
    json = Json::object();
    json["t"] = point.t;
    if (point.route) json["route"] = *point.route;
    if (point.delayMs) json["delayMs"] = *point.delayMs;
    if (point.worstMs) json["worstMs"] = *point.worstMs;
    json["lost"] = point.lost;
}

// Fills a local point and assigns it last, so an exception leaves the caller's point untouched. A
// key that holds null counts as present and throws.
template <typename Json> void readPoint(const Json& json, DelayPoint& point) {
    DelayPoint read;
    read.t = jsonio::unsigned32Value(jsonio::required(json, "t"));
    if (auto value = jsonio::optional(json, "route")) read.route = value->template get<DiagRoute>();
    if (auto value = jsonio::optional(json, "delayMs")) read.delayMs = jsonio::doubleValue(*value);
    if (auto value = jsonio::optional(json, "worstMs")) read.worstMs = jsonio::doubleValue(*value);
    read.lost = jsonio::unsigned32Value(jsonio::required(json, "lost"));
    point = read;
}

template <typename Json> void writeMark(Json& json, const RouteMark& mark) {
    json = Json::object();
    json["t"] = mark.t;
    if (mark.from) json["from"] = *mark.from;
    json["to"] = mark.to;
}

template <typename Json> void readMark(const Json& json, RouteMark& mark) {
    RouteMark read;
    read.t = jsonio::unsigned32Value(jsonio::required(json, "t"));
    if (auto value = jsonio::optional(json, "from")) read.from = value->template get<DiagRoute>();
    read.to = jsonio::required(json, "to").template get<DiagRoute>();
    mark = read;
}

}  // namespace

// Members are initialised in declaration order, so delayMs is ready when worstMs is built, and
// this-> picks the rounded member instead of the raw parameter. A median of 4.26 with a worst of
// 4.1 becomes 4.3 and 4.3.
DelayPoint::DelayPoint(uint32_t t, std::optional<DiagRoute> route, std::optional<double> delayMs,
                       std::optional<double> worstMs, uint32_t lost)
    : t(t), route(route), delayMs(normalisedDelay(delayMs)),
      worstMs(raisedWorst(normalisedDelay(worstMs), this->delayMs)), lost(lost) {}

void to_json(nlohmann::json& json, const DelayPoint& point) {
    writePoint(json, point);
}
void to_json(nlohmann::ordered_json& json, const DelayPoint& point) {
    writePoint(json, point);
}
void from_json(const nlohmann::json& json, DelayPoint& point) {
    readPoint(json, point);
}
void from_json(const nlohmann::ordered_json& json, DelayPoint& point) {
    readPoint(json, point);
}

// The order of the tests decides: a change from usb to wifi reads "Cable out", not "Wi-Fi",
// because the cable is tested first.
std::string_view RouteMark::label() const {
    if (to == DiagRoute::usb) return "Cable in";
    if (from == DiagRoute::usb) return "Cable out";
    if (to == DiagRoute::wifi) return "Wi-Fi";
    return "Direct";
}

void to_json(nlohmann::json& json, const RouteMark& mark) {
    writeMark(json, mark);
}
void to_json(nlohmann::ordered_json& json, const RouteMark& mark) {
    writeMark(json, mark);
}
void from_json(const nlohmann::json& json, RouteMark& mark) {
    readMark(json, mark);
}
void from_json(const nlohmann::ordered_json& json, RouteMark& mark) {
    readMark(json, mark);
}

std::string_view title(HistoryRange range) {
    return range == HistoryRange::oneMinute ? "1 min" : "10 min";
}

std::optional<HistoryRange> historyRangeFromSeconds(int64_t seconds) {
    if (seconds == 60) return HistoryRange::oneMinute;
    if (seconds == 600) return HistoryRange::tenMinutes;
    return std::nullopt;
}

bool DelayHistory::append(const DelayPoint& point) {
    if (!points.empty() && points.back().t >= point.t) return false;
    // Compares with lastRoute, not with the newest point, which may carry no route.
    noteRoute(point);
    points.push_back(point);
    // The limit counts points, not seconds. When seconds are skipped, 600 points reach back
    // further than ten minutes, and window does the cut by time.
    if (points.size() > capacity) {
        points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(capacity));
    }
    trimMarks();
    return true;
}

bool DelayHistory::mergeIntoLast(const DelayPoint& point) {
    if (points.empty() || points.back().t != point.t) return false;
    noteRoute(point);
    DelayPoint& last = points.back();
    // The later route wins even when it is none, while lastRoute keeps the last real one.
    last.route = point.route;
    // The later median replaces the earlier one if there is one, but the worst is the larger of
    // the two: 3.0 with worst 5.0, merged with 4.0 and worst 4.5, gives 4.0 and 5.0.
    last.delayMs = normalisedDelay(point.delayMs ? point.delayMs : last.delayMs);
    std::optional<double> worst = last.worstMs;
    if (point.worstMs) worst = worst ? std::max(*worst, *point.worstMs) : *point.worstMs;
    last.worstMs = raisedWorst(normalisedDelay(worst), last.delayMs);
    // Added in 64 bits so that the count stops at UINT32_MAX instead of wrapping round.
    uint64_t lost = static_cast<uint64_t>(last.lost) + point.lost;
    last.lost = static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX));
    trimMarks();
    return true;
}

std::optional<uint32_t> DelayHistory::latestSecond() const {
    if (points.empty()) return std::nullopt;
    return points.back().t;
}

DelayHistory::Window DelayHistory::window(HistoryRange range) const {
    Window result;
    if (points.empty()) return result;
    uint32_t span = seconds(range);
    uint32_t latest = points.back().t;
    // The newest second counts as one of the span: with 60 seconds and a newest second of 100 the
    // cutoff is 41, and 41 to 100 are 60 seconds. The comparison keeps the unsigned subtraction
    // from going below zero early on.
    uint32_t cutoff = latest < span ? 0 : latest - (span - 1);
    auto firstPoint = std::find_if(points.begin(), points.end(),
                                   [cutoff](const DelayPoint& p) { return p.t >= cutoff; });
    auto firstMark = std::find_if(marks.begin(), marks.end(),
                                  [cutoff](const RouteMark& m) { return m.t >= cutoff; });
    result.points.assign(firstPoint, points.end());
    result.marks.assign(firstMark, marks.end());
    return result;
}

DelayReadouts DelayHistory::readouts(HistoryRange range) const {
    DelayReadouts result;
    // Taken from the newest point alone, so it is none when that point has no delay, even if older
    // ones have.
    if (!points.empty()) result.nowMs = points.back().delayMs;
    std::vector<double> delays;
    // The loop binds directly to a member of the temporary window, which keeps the whole window
    // alive until the loop ends.
    for (const DelayPoint& point : window(range).points) {
        if (point.delayMs) delays.push_back(*point.delayMs);
        if (point.worstMs && (!result.worstMs || *point.worstMs > *result.worstMs)) {
            result.worstMs = point.worstMs;
        }
        result.lost += point.lost;
    }
    std::sort(delays.begin(), delays.end());
    result.typicalMs = nearestRankPercentile(delays, 0.5);
    return result;
}

void DelayHistory::noteRoute(const DelayPoint& point) {
    // A point without a route changes nothing, so a mark joins two routes across a gap.
    if (!point.route) return;
    // The first route ever seen leaves no mark, as there is nothing it changed from.
    if (lastRoute && *lastRoute != *point.route) {
        marks.push_back(RouteMark{point.t, lastRoute, *point.route});
    }
    lastRoute = point.route;
}

// Runs after the points have changed, since their oldest second decides which marks go. A mark at
// exactly that second stays, and beyond the capacity the oldest marks go first.
void DelayHistory::trimMarks() {
    if (!points.empty()) {
        uint32_t oldest = points.front().t;
        std::erase_if(marks, [oldest](const RouteMark& mark) { return mark.t < oldest; });
    }
    if (marks.size() > markCapacity) {
        marks.erase(marks.begin(), marks.end() - static_cast<std::ptrdiff_t>(markCapacity));
    }
}

}  // namespace vellox::diagnostics
