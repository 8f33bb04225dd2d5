/*
 * Turns a stream of periodic readings into one summary per minute. record() places each reading on
 * a timeline that starts with the first one, credits the time it covers to the minutes it touches,
 * and adds its other figures once, to the minute it ends in. When a reading falls in a later
 * minute, the open accumulator is summarised, stored and emptied. Readings must arrive in rising
 * time order, as others are ignored. The summaries can be written to and read from both plain and
 * ordered JSON.
 */
#include "VelloxDiagnostics/SessionRecorder.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/NearestRank.h"
#include "VelloxDiagnostics/Rounding.h"

namespace vellox::diagnostics {

namespace {

constexpr uint64_t capNanos = SessionRecorder::maxMinutes * SessionRecorder::minuteNanos;

// Each share is rounded by itself, so a minute's route seconds need not add up to its total: 0.5 s
// on usb and 0.5 s on wifi become 1 and 1, while the whole second they cover stays 1.
int64_t wholeSeconds(uint64_t nanos) {
    // Halves up; the sums of one minute are far from overflowing.
    return static_cast<int64_t>((nanos + 500'000'000) / 1'000'000'000);
}

std::optional<double> tenth(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return roundedToTenth(*value);
}

// Credits w nanoseconds of a reading's span to a minute: time shares and CPU weight only.
void credit(SessionRecorder::Accumulator& minute, const SecondRecord& reading, uint64_t w) {
    minute.cover += w;
    if (!reading.route) {
        minute.none += w;
    } else {
        switch (*reading.route) {
        case DiagRoute::usb: minute.usb += w; break;
        case DiagRoute::wifi: minute.wifi += w; break;
        case DiagRoute::direct: minute.direct += w; break;
        }
    }
    // All of the credited time counts as drawing as soon as the reading has a delay.
    if (reading.delay) minute.drawing += w;
    // A reading split over two minutes weighs on both, and its percentage can set the maximum of
    // each.
    if (reading.cpuPercent) {
        // A reading credited nothing still weighs in, with 1 ns.
        uint64_t weight = std::max<uint64_t>(w, 1);
        // The minimum weight keeps cpuNanos above zero, so a lone reading of 40 % with no credited
        // time still gives a mean of 40 %.
        minute.cpuWeighted += *reading.cpuPercent * static_cast<double>(weight);
        minute.cpuNanos += weight;
        minute.cpuMax =
            minute.cpuMax ? std::max(*minute.cpuMax, *reading.cpuPercent) : *reading.cpuPercent;
    }
}

// Adds a reading's figures, once, to the minute it ends in.
void add(SessionRecorder::Accumulator& minute, const SecondRecord& reading) {
    minute.readings += 1;
    if (reading.delay) {
        // The sample limit bounds the memory of one minute. Delays beyond it no longer affect the
        // typical value, but the worst value below still takes them in.
        if (minute.delays.size() < SessionRecorder::maxSamples) {
            minute.delays.push_back(millisecondsOneDecimal(reading.delay->medianNanos));
        }
        minute.worst =
            std::max(minute.worst.value_or(0), millisecondsOneDecimal(reading.delay->worstNanos));
    }
    minute.lost += reading.lost;
    minute.reconnects += reading.reconnected;
    if (reading.routeChanged) minute.routeChanges += 1;
    if (reading.roundTripMs && minute.rtts.size() < SessionRecorder::maxSamples) {
        minute.rtts.push_back(*reading.roundTripMs);
    }
    minute.counters = minute.counters + reading.counters;
    minute.receiveToPost.merge(reading.receiveToPost);
    if (reading.footprintBytes) {
        minute.footprint = std::max(minute.footprint.value_or(0), *reading.footprintBytes);
    }
    if (reading.thermal) {
        minute.thermal =
            minute.thermal ? worse(*minute.thermal, *reading.thermal) : *reading.thermal;
    }
}

template <typename Json> void writeRoutes(Json& json, const RouteSeconds& routes) {
    json = Json::object();
    json["usb"] = routes.usb;
    json["wifi"] = routes.wifi;
    json["direct"] = routes.direct;
    json["none"] = routes.none;
}

template <typename Json> void readRoutes(const Json& json, RouteSeconds& routes) {
    RouteSeconds read;
    read.usb = jsonio::signedValue(jsonio::required(json, "usb"));
    read.wifi = jsonio::signedValue(jsonio::required(json, "wifi"));
    read.direct = jsonio::signedValue(jsonio::required(json, "direct"));
    read.none = jsonio::signedValue(jsonio::required(json, "none"));
    routes = read;
}

template <typename Json> void writeSummary(Json& json, const MinuteSummary& s) {
    json = Json::object();
    json["minute"] = s.minute;
    json["seconds"] = s.seconds;
    json["routes"] = s.routes;
    json["drawingSeconds"] = s.drawingSeconds;
    if (s.delayTypicalMs) json["delayTypicalMs"] = *s.delayTypicalMs;
    if (s.delayWorstMs) json["delayWorstMs"] = *s.delayWorstMs;
    json["lost"] = s.lost;
    json["reconnects"] = s.reconnects;
    json["routeChanges"] = s.routeChanges;
    if (s.roundTripMs) json["roundTripMs"] = *s.roundTripMs;
    json["posted"] = s.posted;
    json["postFailures"] = s.postFailures;
    json["releaseFailures"] = s.releaseFailures;
    json["malformed"] = s.malformed;
    if (s.receiveToPost) json["receiveToPost"] = *s.receiveToPost;
    if (s.cpuMeanPercent) json["cpuMeanPercent"] = *s.cpuMeanPercent;
    if (s.cpuMaxPercent) json["cpuMaxPercent"] = *s.cpuMaxPercent;
    if (s.memoryMB) json["memoryMB"] = *s.memoryMB;
    if (s.thermal) json["thermal"] = *s.thermal;
}

template <typename Json> void readSummary(const Json& json, MinuteSummary& summary) {
    using namespace jsonio;
    // Filled apart and assigned last, so an exception from a missing or mistyped key leaves the
    // caller's summary as it was.
    MinuteSummary s;
    s.minute = signedValue(required(json, "minute"));
    s.seconds = signedValue(required(json, "seconds"));
    s.routes = required(json, "routes").template get<RouteSeconds>();
    s.drawingSeconds = signedValue(required(json, "drawingSeconds"));
    if (auto value = optional(json, "delayTypicalMs")) s.delayTypicalMs = doubleValue(*value);
    if (auto value = optional(json, "delayWorstMs")) s.delayWorstMs = doubleValue(*value);
    s.lost = unsignedValue(required(json, "lost"));
    s.reconnects = signedValue(required(json, "reconnects"));
    s.routeChanges = signedValue(required(json, "routeChanges"));
    if (auto value = optional(json, "roundTripMs")) s.roundTripMs = signedValue(*value);
    s.posted = unsignedValue(required(json, "posted"));
    s.postFailures = unsignedValue(required(json, "postFailures"));
    s.releaseFailures = unsignedValue(required(json, "releaseFailures"));
    s.malformed = unsignedValue(required(json, "malformed"));
    if (auto value = optional(json, "receiveToPost")) {
        s.receiveToPost = value->template get<LatencyStats>();
    }
    if (auto value = optional(json, "cpuMeanPercent")) s.cpuMeanPercent = doubleValue(*value);
    if (auto value = optional(json, "cpuMaxPercent")) s.cpuMaxPercent = doubleValue(*value);
    if (auto value = optional(json, "memoryMB")) s.memoryMB = doubleValue(*value);
    if (auto value = optional(json, "thermal")) s.thermal = value->template get<ThermalLevel>();
    summary = s;
}

}  // namespace

// Cleans what would spoil later sums: a negative reconnect count becomes 0, and a CPU figure that
// is negative, infinite or NaN becomes absent. Inside the initialisers the names mean the
// parameters, not the members.
SecondRecord::SecondRecord(uint64_t at, uint64_t nanos, std::optional<DiagRoute> route,
                           std::optional<DelaySummary> delay, uint64_t lost, int64_t reconnected,
                           bool routeChanged, std::optional<int64_t> roundTripMs,
                           OutputCounters counters, LatencyHistogram receiveToPost,
                           std::optional<double> cpuPercent, std::optional<uint64_t> footprintBytes,
                           std::optional<ThermalLevel> thermal)
    : at(at), nanos(nanos), route(route), delay(delay), lost(lost),
      reconnected(std::max<int64_t>(reconnected, 0)), routeChanged(routeChanged),
      roundTripMs(roundTripMs), counters(counters), receiveToPost(std::move(receiveToPost)),
      cpuPercent(cpuPercent && std::isfinite(*cpuPercent) && *cpuPercent >= 0 ? cpuPercent
                                                                              : std::nullopt),
      footprintBytes(footprintBytes), thermal(thermal) {}

void to_json(nlohmann::json& json, const RouteSeconds& routes) {
    writeRoutes(json, routes);
}
void to_json(nlohmann::ordered_json& json, const RouteSeconds& routes) {
    writeRoutes(json, routes);
}
void from_json(const nlohmann::json& json, RouteSeconds& routes) {
    readRoutes(json, routes);
}
void from_json(const nlohmann::ordered_json& json, RouteSeconds& routes) {
    readRoutes(json, routes);
}
void to_json(nlohmann::json& json, const MinuteSummary& summary) {
    writeSummary(json, summary);
}
void to_json(nlohmann::ordered_json& json, const MinuteSummary& summary) {
    writeSummary(json, summary);
}
void from_json(const nlohmann::json& json, MinuteSummary& summary) {
    readSummary(json, summary);
}
void from_json(const nlohmann::ordered_json& json, MinuteSummary& summary) {
    readSummary(json, summary);
}

// Builds the minute's figures without changing the accumulator, so allMinutes() can call it while
// the minute is still open. The samples are therefore sorted in copies. The typical delay is the
// middle one of the readings' own medians, not a median over single strokes of data.
MinuteSummary SessionRecorder::Accumulator::summary(int64_t minute) const {
    MinuteSummary s;
    s.minute = minute;
    s.seconds = wholeSeconds(cover);
    s.routes = RouteSeconds{wholeSeconds(usb), wholeSeconds(wifi), wholeSeconds(direct),
                            wholeSeconds(none)};
    s.drawingSeconds = wholeSeconds(drawing);
    std::vector<double> sortedDelays = delays;
    std::sort(sortedDelays.begin(), sortedDelays.end());
    s.delayTypicalMs = nearestRankPercentile(sortedDelays, 0.5);
    s.delayWorstMs = tenth(worst);
    s.lost = lost;
    s.reconnects = reconnects;
    s.routeChanges = routeChanges;
    std::vector<int64_t> sortedRtts = rtts;
    std::sort(sortedRtts.begin(), sortedRtts.end());
    s.roundTripMs = nearestRankPercentile(sortedRtts, 0.5);
    s.posted = counters.posted;
    s.postFailures = counters.postFailures;
    s.releaseFailures = counters.releaseFailures;
    s.malformed = counters.malformed;
    s.receiveToPost = receiveToPost.stats();
    if (cpuNanos > 0) s.cpuMeanPercent = tenth(cpuWeighted / static_cast<double>(cpuNanos));
    s.cpuMaxPercent = tenth(cpuMax);
    if (footprint) s.memoryMB = roundedToTenth(static_cast<double>(*footprint) / 1'048'576.0);
    s.thermal = thermal;
    return s;
}

void SessionRecorder::record(const SecondRecord& r) {
    if (stopped) return;

    // Settle the origin and check order before changing anything, so an ignored reading leaves
    // the recorder as it was.
    uint64_t originAt;
    uint64_t elapsed;
    if (!origin) {
        // The first reading covers time before its own timestamp, so the origin lies up to that
        // span earlier. Including r.at in the minimum keeps the unsigned subtraction from wrapping
        // below zero.
        uint64_t lead = std::min({r.nanos, r.at, maxCreditNanos});
        originAt = r.at - lead;
        elapsed = lead;
    } else {
        if (r.at < *origin) return;
        originAt = *origin;
        elapsed = r.at - originAt;
    }
    // A repeated or older timestamp is dropped whole, so its counts are not added twice and the
    // minute index cannot move backwards.
    if (latest && r.at <= *latest) return;

    uint64_t start = latest.value_or(originAt);
    // Credits no more than the time since the last reading, so no moment counts twice. Readings at
    // 10 s and 11 s that each claim 1.2 s give the second one 1 s. After a gap, only the reading's
    // own span counts.
    uint64_t credited = std::min({r.at - start, r.nanos, maxCreditNanos});

    int64_t minuteIndex = 0;
    if (originAt < r.at) {
        // A reading that ends exactly at the cap still counts. The first one beyond it closes the
        // open minute and is itself left out.
        if (elapsed > capNanos) {
            origin = originAt;
            closeMinute();
            stopped = true;
            hitCap = true;
            return;
        }
        // A reading belongs to the minute its span ends in, so one ending exactly at 60 s is in
        // index 0 and one ending 1 ns later is in index 1. The check above ensures elapsed is at
        // least 1, so the subtraction cannot wrap.
        minuteIndex = static_cast<int64_t>((elapsed - 1) / minuteNanos);
    }
    origin = originAt;

    // The part of the span before this reading's minute belongs to the open minute when that is
    // the one just before; a span reaching further back is credited to no minute.
    uint64_t minuteStart = originAt + static_cast<uint64_t>(minuteIndex) * minuteNanos;
    uint64_t spanStart = r.at - credited;
    if (spanStart < minuteStart) {
        // This must come before closeMinute(), which empties the accumulator. With the origin at
        // 0, a reading at 60.5 s that covers 1 s gives 0.5 s to minute 1 and 0.5 s to minute 2.
        if (minuteIndex == currentIndex + 1) credit(current, r, minuteStart - spanStart);
        credited = r.at - minuteStart;
    }
    if (minuteIndex != currentIndex) {
        closeMinute();
        currentIndex = minuteIndex;
    }
    credit(current, r, credited);
    add(current, r);
    // Kept for the whole recording beside the minute's own histogram, which is discarded when the
    // minute closes.
    receiveToPost.merge(r.receiveToPost);
    latest = r.at;
}

void SessionRecorder::stop() {
    if (stopped) return;
    closeMinute();
    stopped = true;
}

// Measures from the origin to the last accepted reading and rounds down, so 90.9 s gives 90. Gaps
// between readings are included, unlike in the minutes' credited seconds.
int64_t SessionRecorder::seconds() const {
    if (!origin || !latest || *latest < *origin) return 0;
    return static_cast<int64_t>((*latest - *origin) / 1'000'000'000);
}

std::vector<MinuteSummary> SessionRecorder::allMinutes() const {
    std::vector<MinuteSummary> all = minutes;
    if (current.readings > 0) all.push_back(current.summary(currentIndex + 1));
    return all;
}

// A minute without readings gets no entry, so the numbers can skip. The index must still be the
// old one here, because the summary's number is taken from it.
void SessionRecorder::closeMinute() {
    if (current.readings > 0) minutes.push_back(current.summary(currentIndex + 1));
    current = Accumulator{};
}

}  // namespace vellox::diagnostics
