/*
 * Turns periodic ticks, which carry running totals, into figures for each step: lost samples,
 * reconnects, route changes, errors and CPU load. Each accepted tick passes through record once,
 * is compared with the tick before it, and feeds the event list, the delay history and, while one
 * is running, the session. Ticks must come in strictly rising time; others are refused before any
 * state but the start time could change. The first tick sets the start from which seconds are
 * counted. Sessions can start and stop without touching the history or the events.
 */
#include "VelloxDiagnostics/DiagnosticsCollector.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/Rounding.h"

namespace vellox::diagnostics {

namespace {

constexpr uint64_t secondNanos = 1'000'000'000;
// Beyond this gap no CPU percentage is given, as it would average over too long a pause.
constexpr uint64_t maxCpuGapNanos = 5'000'000'000;

template <typename Json> void writeEvent(Json& json, const DiagEvent& event) {
    json = Json::object();
    json["t"] = event.t;
    json["kind"] = text(event.kind);
    if (event.route) json["route"] = *event.route;
    if (event.code) json["code"] = *event.code;
    if (event.ms) json["ms"] = *event.ms;
}

// Builds the event locally and copies it out last, so a missing key, a wrong type or an unknown
// kind throws without altering the caller's event.
template <typename Json> void readEvent(const Json& json, DiagEvent& out) {
    using namespace jsonio;
    DiagEvent event;
    event.t = unsigned32Value(required(json, "t"));
    auto kind = diagEventKindFromText(stringValue(required(json, "kind")));
    if (!kind) wrongType("an event kind text");
    event.kind = *kind;
    if (auto value = optional(json, "route")) event.route = value->template get<DiagRoute>();
    if (auto value = optional(json, "code")) event.code = value->template get<DiagErrorCode>();
    if (auto value = optional(json, "ms")) event.ms = unsigned32Value(*value);
    out = event;
}

// A delay in nanoseconds as the history shows it: a tenth of a millisecond, halves up.
double historyMs(uint64_t nanos) {
    return roundedToTenth(millisecondsOneDecimal(nanos));
}

// CPU time used divided by time passed: 500 ms of CPU over a 1 s gap is 50. The result is not
// capped, so work on several cores can exceed 100.
std::optional<double> cpuPercent(const DiagnosticsTick& tick, const DiagnosticsTick* prev) {
    if (!prev || !tick.process || !prev->process) return std::nullopt;
    // A smaller CPU total cannot be compared, and the unsigned subtraction below would wrap.
    if (tick.process->cpuNanos < prev->process->cpuNanos) return std::nullopt;
    const uint64_t gap = tick.at - prev->at;  // the time gate made it positive
    if (gap > maxCpuGapNanos) return std::nullopt;
    const double percent = static_cast<double>(tick.process->cpuNanos - prev->process->cpuNanos) /
                           static_cast<double>(gap) * 100.0;
    if (!std::isfinite(percent) || percent < 0) return std::nullopt;
    return percent;
}

}  // namespace

// A round trip outside its range becomes none instead of being moved to the limit, and an empty
// frame rate reading is stored as none.
DiagnosticsTick::DiagnosticsTick(uint64_t at, std::optional<DiagRoute> route,
                                 std::optional<DelaySummary> delay, uint64_t lostTotal,
                                 std::optional<int64_t> roundTripMs, OutputCounters counters,
                                 std::optional<DiagErrorCode> error, LatencyHistogram receiveToPost,
                                 int64_t reconnectTotal, std::vector<uint32_t> reconnectMillis,
                                 std::optional<ProcessSample> process,
                                 std::optional<FrameRateReading> frameRates)
    : at(at), route(route), delay(delay), lostTotal(lostTotal),
      roundTripMs(roundTripMs && *roundTripMs >= 0 && *roundTripMs <= maxRoundTripMs
                      ? roundTripMs
                      : std::nullopt),
      counters(counters), error(error), receiveToPost(std::move(receiveToPost)),
      reconnectTotal(std::max<int64_t>(reconnectTotal, 0)),
      reconnectMillis(std::move(reconnectMillis)), process(process),
      frameRates(frameRates && !frameRates->isEmpty() ? frameRates : std::nullopt) {
    // Here this-> is essential: the parameter of the same name has already been moved from. The
    // front is dropped, so the newest durations remain.
    if (this->reconnectMillis.size() > maxReconnectMillis) {
        this->reconnectMillis.erase(this->reconnectMillis.begin(),
                                    this->reconnectMillis.end() - maxReconnectMillis);
    }
}

std::string_view text(DiagEvent::Kind kind) {
    switch (kind) {
    case DiagEvent::Kind::disconnected: return "disconnected";
    case DiagEvent::Kind::reconnected: return "reconnected";
    case DiagEvent::Kind::routeChanged: return "routeChanged";
    case DiagEvent::Kind::error: return "error";
    }
    return "error";
}

std::optional<DiagEvent::Kind> diagEventKindFromText(std::string_view value) {
    for (auto kind : allDiagEventKinds) {
        if (text(kind) == value) return kind;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const DiagEvent& event) {
    writeEvent(json, event);
}
void to_json(nlohmann::ordered_json& json, const DiagEvent& event) {
    writeEvent(json, event);
}
void from_json(const nlohmann::json& json, DiagEvent& event) {
    readEvent(json, event);
}
void from_json(const nlohmann::ordered_json& json, DiagEvent& event) {
    readEvent(json, event);
}

std::optional<uint32_t> DiagnosticsCollector::secondIndex(uint64_t at) const {
    if (!startAt || at < *startAt) return std::nullopt;
    const uint64_t elapsed = at - *startAt;
    // Rounds to the nearest second, so ticks that come slightly early or late still land on their
    // own second: 0.98 s and 2.02 s give 1 and 2, while 1.5 s gives 2. Adding the carry after the
    // division avoids an overflow that adding half a second first could cause.
    const uint64_t index = elapsed / secondNanos + (elapsed % secondNanos > 499'999'999 ? 1 : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX));
}

void DiagnosticsCollector::appendEvent(DiagEvent event) {
    events.push_back(event);
    if (events.size() > maxEvents) events.erase(events.begin());
}

bool DiagnosticsCollector::record(const DiagnosticsTick& tick) {
    // 1. Time gate.
    if (!startAt) {
        startAt = tick.at;
    } else if (tick.at < *startAt) {
        return false;
    }
    // Equal times are refused too, which keeps every gap to the previous tick above zero.
    if (last && tick.at <= last->at) return false;
    // Safe to dereference: the start is set and the tick is not before it.
    const uint32_t s = *secondIndex(tick.at);

    // 2.
    std::optional<DiagnosticsTick> prev = std::move(last);
    // last still holds a moved-from tick at this point, so it is overwritten before anything reads
    // it.
    last = tick;

    // 3.
    counters = tick.counters;
    // A tick without a reading keeps the older one; frameRatesAt tells which second it belongs to.
    if (tick.frameRates) {
        frameRates = tick.frameRates;
        frameRatesAt = s;
    }

    // 4. Lost samples of this second.
    uint64_t lost = 0;
    if (tick.route) {
        if (!prev) {
            // Losses counted before the first tick cannot be placed in a second, so they are left
            // out.
            lost = 0;
        } else if (!prev->route || tick.lostTotal < prev->lostTotal) {
            lost = tick.lostTotal;  // a new link counts from its own start
        } else {
            // Totals of 100 and then 103 give 3; a following total of 2 is a restart and gives 2.
            lost = tick.lostTotal - prev->lostTotal;
        }
    } else if (prev && prev->route) {
        // Carries the route that was lost, since the current tick has none.
        appendEvent({s, DiagEvent::Kind::disconnected, prev->route, std::nullopt, std::nullopt});
    }

    // 5. Reconnects; a count that went down means the receiver began again.
    const int64_t newReconnects = tick.reconnectTotal >= reconnectTotalSeen
                                      ? tick.reconnectTotal - reconnectTotalSeen
                                      : tick.reconnectTotal;
    reconnectTotalSeen = tick.reconnectTotal;
    reconnects += newReconnects;
    // The list may hold durations already reported, or fewer than the new reconnects, so only the
    // newest ones up to the new count are taken. If the total goes from 3 to 5 and the list has
    // four entries, the last two are used.
    const std::size_t atHand =
        std::min<std::size_t>(static_cast<std::size_t>(newReconnects), tick.reconnectMillis.size());
    for (auto it = tick.reconnectMillis.end() - static_cast<std::ptrdiff_t>(atHand);
         it != tick.reconnectMillis.end(); ++it) {
        reconnectMillis.push_back(*it);
        appendEvent({s, DiagEvent::Kind::reconnected, tick.route, std::nullopt, *it});
    }
    if (reconnectMillis.size() > maxReconnectMillis) {
        reconnectMillis.erase(reconnectMillis.begin(), reconnectMillis.end() - maxReconnectMillis);
    }

    // 6. Route change.
    bool routeChanged = false;
    if (tick.route) {
        // lastPointRoute survives ticks without a route, so usb, then none, then wifi still counts
        // as a change.
        routeChanged = lastPointRoute && *lastPointRoute != *tick.route;
        if (routeChanged) {
            appendEvent({s, DiagEvent::Kind::routeChanged, tick.route, std::nullopt, std::nullopt});
        }
        lastPointRoute = tick.route;
    }

    // 7. Error.
    if (!tick.error) {
        // Forgetting the error here lets the same one be logged again if it returns, while an
        // error that merely persists is logged once.
        lastError.reset();
    } else if (tick.error != lastError) {
        lastError = tick.error;
        appendEvent({s, DiagEvent::Kind::error, std::nullopt, tick.error, std::nullopt});
    }

    // 8. History point.
    std::optional<double> delayMs;
    std::optional<double> worstMs;
    if (tick.delay) {
        delayMs = historyMs(tick.delay->medianNanos);
        worstMs = std::max(historyMs(tick.delay->worstNanos), *delayMs);
    }
    const DelayPoint point(s, tick.route, delayMs, worstMs,
                           static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX)));
    // Two ticks can round to one second, as 0.6 s and 1.4 s both do to 1; append would refuse the
    // second of them.
    if (history.latestSecond() == s) {
        history.mergeIntoLast(point);
    } else {
        history.append(point);
    }

    // 9. Session.
    if (session && !session->stopped) {
        const DiagnosticsTick* before = prev ? &*prev : nullptr;
        // Differences are taken against the previous tick even if it came before the session
        // began. The very first tick has none, so its gap is 0 and its counters and histogram are
        // empty. The lost count goes in at full width, unlike in the history point.
        SecondRecord second(
            tick.at, before ? tick.at - before->at : 0, tick.route, tick.delay, lost, newReconnects,
            routeChanged, tick.roundTripMs,
            before ? tick.counters.since(before->counters) : OutputCounters{},
            before ? tick.receiveToPost.since(before->receiveToPost) : LatencyHistogram{},
            cpuPercent(tick, before),
            tick.process ? std::optional<uint64_t>(tick.process->footprintBytes) : std::nullopt,
            tick.process ? std::optional<ThermalLevel>(tick.process->thermal) : std::nullopt);
        session->record(second);
    }
    return true;
}

// Replaces whatever session there was, running or stopped.
void DiagnosticsCollector::startSession() {
    session = SessionRecorder{};
}

// The stopped session stays in place until the next start, so its results can still be read; a
// second stop does nothing.
void DiagnosticsCollector::stopSession() {
    if (!session || session->stopped) return;
    session->stop();
}

bool DiagnosticsCollector::isRecording() const {
    return session && !session->stopped;
}

}  // namespace vellox::diagnostics
