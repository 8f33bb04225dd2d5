/*
 * Sorts timed send and process events into minutes, and keeps totals per route for the whole
 * recording. Each record method checks the time against the origin, then lets advance() close a
 * finished minute or end the recording at the cap, and only then adds its figures to the open
 * minute and, for sends, to the route's lane. Times must come from the same clock as the origin.
 */
#include "VelloxDiagnostics/SendQueueRecorder.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/Rounding.h"

namespace vellox::diagnostics {

namespace {

// The enum's values serve as array positions, so usb must stay 0 and wifi 1 to match minute().
std::size_t slot(SendQueueRecorder::Route route) {
    return static_cast<std::size_t>(route);
}

std::optional<double> tenthOrNothing(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return roundedToTenth(*value);
}

// An absent optional gets no key rather than a null. With ordered_json the keys keep the order of
// these lines, while plain json sorts them.
template <typename Json> void writeMinute(Json& json, const SendQueueRecorder::Minute& m) {
    json = Json::object();
    json["minute"] = m.minute;
    if (m.usb) json["usb"] = *m.usb;
    if (m.wifi) json["wifi"] = *m.wifi;
    json["usbFailed"] = m.usbFailed;
    json["wifiFailed"] = m.wifiFailed;
    json["usbSuperseded"] = m.usbSuperseded;
    json["wifiSuperseded"] = m.wifiSuperseded;
    json["usbDropped"] = m.usbDropped;
    json["wifiDropped"] = m.wifiDropped;
    if (m.cpuMeanPercent) json["cpuMeanPercent"] = *m.cpuMeanPercent;
    if (m.cpuMaxPercent) json["cpuMaxPercent"] = *m.cpuMaxPercent;
    if (m.memoryMB) json["memoryMB"] = *m.memoryMB;
    if (m.thermal) json["thermal"] = *m.thermal;
}

template <typename Json> void readMinute(const Json& json, SendQueueRecorder::Minute& out) {
    using namespace jsonio;
    // Filled apart and copied to out last, so an exception from a bad key leaves the caller's
    // value untouched.
    SendQueueRecorder::Minute m;
    m.minute = signedValue(required(json, "minute"));
    m.usbFailed = unsignedValue(required(json, "usbFailed"));
    m.wifiFailed = unsignedValue(required(json, "wifiFailed"));
    m.usbSuperseded = unsignedValue(required(json, "usbSuperseded"));
    m.wifiSuperseded = unsignedValue(required(json, "wifiSuperseded"));
    m.usbDropped = unsignedValue(required(json, "usbDropped"));
    m.wifiDropped = unsignedValue(required(json, "wifiDropped"));
    if (auto value = optional(json, "usb")) m.usb = value->template get<LatencyStats>();
    if (auto value = optional(json, "wifi")) m.wifi = value->template get<LatencyStats>();
    if (auto value = optional(json, "cpuMeanPercent")) m.cpuMeanPercent = doubleValue(*value);
    if (auto value = optional(json, "cpuMaxPercent")) m.cpuMaxPercent = doubleValue(*value);
    if (auto value = optional(json, "memoryMB")) m.memoryMB = doubleValue(*value);
    if (auto value = optional(json, "thermal")) m.thermal = value->template get<ThermalLevel>();
    out = m;
}

}  // namespace

SendQueueRecorder::Minute SendQueueRecorder::Accumulator::minute(int64_t number) const {
    Minute m;
    m.minute = number;
    m.usb = age[0].stats();
    m.wifi = age[1].stats();
    m.usbFailed = failed[0];
    m.wifiFailed = failed[1];
    m.usbSuperseded = superseded[0];
    m.wifiSuperseded = superseded[1];
    m.usbDropped = dropped[0];
    m.wifiDropped = dropped[1];
    // The mean is weighted by interval length: 50 % over 1 s and 20 % over 2 s give 30 %. Without
    // a measured interval it stays absent.
    if (cpuNanos > 0)
        m.cpuMeanPercent = tenthOrNothing(cpuWeighted / static_cast<double>(cpuNanos));
    m.cpuMaxPercent = tenthOrNothing(cpuMax);
    if (footprint) m.memoryMB = roundedToTenth(static_cast<double>(*footprint) / 1'048'576.0);
    m.thermal = thermal;
    return m;
}

// A minute without events leaves no entry, so the numbers in minutes can skip. Callers must change
// currentIndex only afterwards, since the number comes from it.
void SendQueueRecorder::closeMinute() {
    if (current.events > 0) minutes.push_back(current.minute(currentIndex + 1));
    current = Accumulator{};
}

// Tells whether an event may still be counted, after moving to its minute. An event 59.9 s after
// the origin has index 0, one at 60 s has index 1 (minute 2), and one at exactly 240 minutes ends
// the recording uncounted.
bool SendQueueRecorder::advance(uint64_t at) {
    const uint64_t elapsed = at - origin;  // callers have checked at >= origin
    if (elapsed < maxNanos) {
        const auto index = static_cast<int64_t>(elapsed / minuteNanos);
        // A late event from an earlier minute counts in the open one, because closed minutes are
        // not reopened.
        if (index > currentIndex) {
            closeMinute();
            currentIndex = index;
        }
        latest = std::max(latest, at);
        return true;
    }
    closeMinute();
    stopped = true;
    hitCap = true;
    return false;
}

void SendQueueRecorder::recordSend(Route route, uint64_t taken, uint64_t reported, bool failed) {
    if (stopped) return;
    // Checked before the subtractions, which are unsigned and would wrap to huge ages.
    if (taken < origin || reported < taken) {
        ++refused;
        return;
    }
    // The send belongs to the minute of its report, even when it was taken in an earlier one.
    if (!advance(reported)) return;
    if (failed) {
        ++laneRef(route).failed;
        ++current.failed[slot(route)];
    } else {
        laneRef(route).age.record(reported - taken);
        current.age[slot(route)].record(reported - taken);
    }
    ++current.events;
}

void SendQueueRecorder::recordSuperseded(Route route, uint64_t at) {
    if (stopped) return;
    if (at < origin) {
        ++refused;
        return;
    }
    if (!advance(at)) return;
    ++laneRef(route).superseded;
    ++current.superseded[slot(route)];
    ++current.events;
}

void SendQueueRecorder::recordDropped(Route route, uint64_t at) {
    if (stopped) return;
    if (at < origin) {
        ++refused;
        return;
    }
    if (!advance(at)) return;
    ++laneRef(route).dropped;
    ++current.dropped[slot(route)];
    ++current.events;
}

void SendQueueRecorder::recordProcess(const ProcessSample& sample, uint64_t at) {
    if (stopped || at < origin) return;
    if (!advance(at)) return;
    // The CPU figure is a running total, so a load needs two samples: the first only sets the
    // baseline, and a total that has fallen gives no load but becomes the new baseline. A rise of
    // 500,000,000 ns over 1 s is 50 %.
    if (lastProcessAt && *lastProcessAt < at && sample.cpuNanos >= lastCPUNanos) {
        const uint64_t interval = at - *lastProcessAt;
        const double percent = static_cast<double>(sample.cpuNanos - lastCPUNanos) /
                               static_cast<double>(interval) * 100.0;
        if (std::isfinite(percent)) {
            current.cpuWeighted += percent * static_cast<double>(interval);
            current.cpuNanos += interval;
            current.cpuMax = current.cpuMax ? std::max(*current.cpuMax, percent) : percent;
        }
    }
    lastProcessAt = at;
    lastCPUNanos = sample.cpuNanos;
    current.footprint = current.footprint ? std::max(*current.footprint, sample.footprintBytes)
                                          : sample.footprintBytes;
    current.thermal = current.thermal ? worse(*current.thermal, sample.thermal) : sample.thermal;
    ++current.events;
}

// Leaves hitCap false, which tells a stop by the caller from one at the cap.
void SendQueueRecorder::stop() {
    if (stopped) return;
    closeMinute();
    stopped = true;
}

int64_t SendQueueRecorder::seconds() const {
    return latest >= origin ? static_cast<int64_t>((latest - origin) / 1'000'000'000) : 0;
}

// Works on a copy, so it can be called mid-recording. After a stop the accumulator is empty and no
// minute appears twice.
std::vector<SendQueueRecorder::Minute> SendQueueRecorder::allMinutes() const {
    std::vector<Minute> all = minutes;
    if (current.events > 0) all.push_back(current.minute(currentIndex + 1));
    return all;
}

std::string_view text(SendQueueRecorder::Route route) {
    return route == SendQueueRecorder::Route::usb ? "usb" : "wifi";
}

std::optional<SendQueueRecorder::Route> sendQueueRouteFromText(std::string_view text) {
    if (text == "usb") return SendQueueRecorder::Route::usb;
    if (text == "wifi") return SendQueueRecorder::Route::wifi;
    return std::nullopt;
}

void to_json(nlohmann::json& json, SendQueueRecorder::Route route) {
    json = text(route);
}

void from_json(const nlohmann::json& json, SendQueueRecorder::Route& route) {
    auto parsed = sendQueueRouteFromText(jsonio::stringValue(json));
    // The dereference below relies on wrongType() not returning.
    if (!parsed) jsonio::wrongType("a send route text");
    route = *parsed;
}

void to_json(nlohmann::json& json, const SendQueueRecorder::Minute& minute) {
    writeMinute(json, minute);
}
void to_json(nlohmann::ordered_json& json, const SendQueueRecorder::Minute& minute) {
    writeMinute(json, minute);
}
void from_json(const nlohmann::json& json, SendQueueRecorder::Minute& minute) {
    readMinute(json, minute);
}
void from_json(const nlohmann::ordered_json& json, SendQueueRecorder::Minute& minute) {
    readMinute(json, minute);
}

}  // namespace vellox::diagnostics
