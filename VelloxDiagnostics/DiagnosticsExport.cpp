/*
 * Turns the collector's state into the exported JSON document and reads such a document back.
 * `build` copies the collector into a `DiagnosticsReport`, `to_json` lays the report out by key,
 * and `encode` hands the result to the shared encoder with the two allow-lists defined at the end.
 * The key list comes from running a sample collector through the same `build` and `to_json`, the
 * text list from the enums and the fixed texts. A field or word added to the report therefore has
 * to show up in those sources too, or encoding refuses it.
 */
#include "VelloxDiagnostics/DiagnosticsExport.h"

#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.h"
#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/ExportEncoding.h"
#include "VelloxDiagnostics/ExportStamp.h"

namespace vellox::diagnostics {

// `Measures` takes its defaults by index, so entry 0 has to stay the delay text and entry 6 the
// frame-rate text. Adjacent literals join into one entry and only commas separate entries: a
// dropped comma would still compile, merging two texts and leaving the seventh empty.
const std::array<std::string_view, 7> DiagnosticsReport::measureTexts{
    // Fixed texts of the file format: every reader matches them word for word against its list
    // of known texts, so they stay as the format has them, the other platform's words included.
    // No window shows them.
    "pen extra arrival delay at the Mac, ms, one point a second: Wi-Fi the median and worst of "
    "the last 5 s against the quickest recent sample, USB that second's arrivals against the "
    "pen's steady rhythm; not one-way latency",
    "control ping round trip, ms; a round trip, not one-way latency",
    "Mac receive-to-post, ms, one clock (the Mac): from the receiver's queue taking a pen sample "
    "to its post returning; excludes the USB and socket hand-off before the queue and the Wi-Fi "
    "smoothing hold",
    "Stylora for Mac process, percent of one CPU core",
    "Stylora for Mac physical footprint, MB",
    "reconnect, ms, on the receiver's clock: from the Mac seeing the controlling iPad's link "
    "close to the first pen sample it accepts from the next session; includes the time the route "
    "stayed out, excludes how long the Mac took to notice the loss",
    "Display mode frame rates, the latest second with a stream: captureFps frames the Mac's "
    "capture delivered (a still screen delivers fewer), captureTarget the rate asked of it, "
    "displayHz the captured display's own refresh rate capped at 120, presentFps frames the iPad "
    "presented; t the second read",
};

// The assignment replaces whatever `json` held, and nlohmann::json takes a braced list of pairs
// that start with a string as an object. Optional parts are added one by one afterwards, because a
// braced list cannot skip a member.
void to_json(nlohmann::json& json, const DiagnosticsReport& r) {
    const auto& m = r.measures;
    json = {
        {"format", r.format},
        {"formatVersion", r.formatVersion},
        {"created", r.created},
        {"versions",
         {{"app", r.versions.app}, {"build", r.versions.build}, {"macOS", r.versions.macOS}}},
        {"measures",
         {{"delay", m.delay},
          {"roundTrip", m.roundTrip},
          {"receiveToPost", m.receiveToPost},
          {"cpu", m.cpu},
          {"memory", m.memory},
          {"reconnect", m.reconnect},
          {"frameRates", m.frameRates}}},
        {"seconds", r.seconds},
        {"history", r.history},
        {"routeMarks", r.routeMarks},
        {"events", r.events},
        {"counters",
         {{"posted", r.counters.posted},
          {"postFailures", r.counters.postFailures},
          {"releaseFailures", r.counters.releaseFailures},
          {"malformed", r.counters.malformed}}},
        {"reconnects", {{"count", r.reconnects.count}, {"millis", r.reconnects.millis}}},
    };
    if (r.lastError) json["lastError"] = *r.lastError;
    if (r.session) {
        // Indexing creates the member as null; the assignment below makes it an object, and the
        // reference stays good for the optional stats that follow.
        auto& session = json["session"];
        session = {{"seconds", r.session->seconds},
                   {"recording", r.session->recording},
                   {"stoppedAtCap", r.session->stoppedAtCap},
                   {"minutes", r.session->minutes}};
        if (r.session->receiveToPost) session["receiveToPost"] = *r.session->receiveToPost;
    }
    if (r.frameRates) json["frameRates"] = {{"t", r.frameRates->t}, {"rates", r.frameRates->rates}};
}

// Reads into a local report and moves it to `out` as the last step, so an exception part way
// leaves the caller's report unchanged. The format and version number are not compared with the
// current ones: a file with `formatVersion` 2 reads without error if its keys and types fit.
void from_json(const nlohmann::json& json, DiagnosticsReport& out) {
    using namespace jsonio;
    DiagnosticsReport r;
    r.format = stringValue(required(json, "format"));
    r.formatVersion = signedValue(required(json, "formatVersion"));
    r.created = stringValue(required(json, "created"));
    const auto& versions = required(json, "versions");
    r.versions = {stringValue(required(versions, "app")), stringValue(required(versions, "build")),
                  stringValue(required(versions, "macOS"))};
    const auto& measures = required(json, "measures");
    // Filled by position with seven strings, so a swapped pair would compile and put texts under
    // the wrong measure. The file's own texts replace the defaults, even where they differ.
    r.measures = {stringValue(required(measures, "delay")),
                  stringValue(required(measures, "roundTrip")),
                  stringValue(required(measures, "receiveToPost")),
                  stringValue(required(measures, "cpu")),
                  stringValue(required(measures, "memory")),
                  stringValue(required(measures, "reconnect")),
                  stringValue(required(measures, "frameRates"))};
    r.seconds = unsigned32Value(required(json, "seconds"));
    r.history = required(json, "history").get<std::vector<DelayPoint>>();
    r.routeMarks = required(json, "routeMarks").get<std::vector<RouteMark>>();
    r.events = required(json, "events").get<std::vector<DiagEvent>>();
    const auto& counters = required(json, "counters");
    r.counters = {unsignedValue(required(counters, "posted")),
                  unsignedValue(required(counters, "postFailures")),
                  unsignedValue(required(counters, "releaseFailures")),
                  unsignedValue(required(counters, "malformed"))};
    if (auto value = optional(json, "lastError")) r.lastError = value->get<DiagErrorCode>();
    const auto& reconnects = required(json, "reconnects");
    r.reconnects.count = signedValue(required(reconnects, "count"));
    const auto& millis = required(reconnects, "millis");
    // Without this check a lone number would pass as a list of one, because iterating a scalar
    // nlohmann::json value visits the value itself.
    if (!millis.is_array()) wrongType("an array");
    for (const auto& value : millis)
        r.reconnects.millis.push_back(unsigned32Value(value));
    if (auto value = optional(json, "session")) {
        DiagnosticsReport::Session session;
        session.seconds = signedValue(required(*value, "seconds"));
        const auto& recording = required(*value, "recording");
        const auto& atCap = required(*value, "stoppedAtCap");
        // Both flags must be real JSON booleans; a 1 does not count as true.
        if (!recording.is_boolean() || !atCap.is_boolean()) wrongType("a boolean");
        session.recording = recording.get<bool>();
        session.stoppedAtCap = atCap.get<bool>();
        if (auto stats = optional(*value, "receiveToPost")) {
            session.receiveToPost = stats->get<LatencyStats>();
        }
        session.minutes = required(*value, "minutes").get<std::vector<MinuteSummary>>();
        r.session = std::move(session);
    }
    if (auto value = optional(json, "frameRates")) {
        r.frameRates =
            DiagnosticsReport::FrameRates{unsigned32Value(required(*value, "t")),
                                          required(*value, "rates").get<FrameRateReading>()};
    }
    out = std::move(r);
}

// Copies everything it needs, so ticks recorded later do not alter the report, and the collector
// stays as it was. Format, version number and measure texts are not set here; they keep the
// defaults of `DiagnosticsReport`.
DiagnosticsReport DiagnosticsExport::build(const DiagnosticsCollector& collector,
                                           std::optional<std::string_view> appVersion,
                                           std::optional<std::string_view> build,
                                           std::optional<std::string_view> systemVersion,
                                           std::chrono::sys_seconds now) {
    DiagnosticsReport report;
    report.created = createdText(now);
    report.versions = {cleanVersion(appVersion), cleanVersion(build), cleanVersion(systemVersion)};
    // With no history yet this is 0, the same value as for a history whose latest second is 0.
    report.seconds = collector.history.latestSecond().value_or(0);
    report.history = collector.history.points;
    report.routeMarks = collector.history.marks;
    report.events = collector.events;
    report.counters = collector.counters;
    report.lastError = collector.lastError;
    // The count is the collector's own total, not the length of the duration list, so the two may
    // differ.
    report.reconnects = {collector.reconnects, collector.reconnectMillis};
    // A stopped session is exported too, with `recording` false; the part is absent only when the
    // collector holds no session.
    if (const auto& recorder = collector.session) {
        report.session =
            DiagnosticsReport::Session{recorder->seconds(), !recorder->stopped, recorder->hitCap,
                                       recorder->receiveToPost.stats(), recorder->allMinutes()};
    }
    if (collector.frameRates) {
        report.frameRates = DiagnosticsReport::FrameRates{collector.frameRatesAt.value_or(0),
                                                          *collector.frameRates};
    }
    return report;
}

// The report is converted with parentheses because braces could be taken as an initializer list
// and wrap it in an array. A report that came from `from_json` is held to the same lists, so one
// carrying a foreign measure text is refused even though it read without error.
std::vector<uint8_t> DiagnosticsExport::encode(const DiagnosticsReport& report) {
    return exportio::encodeChecked(nlohmann::json(report), DiagnosticsSanitizer::allowedKeys(),
                                   DiagnosticsSanitizer::allowedTexts());
}

// The name goes down to the minute only: hour 9 and minute 5 end it in "-0905.json", and two
// exports within the same minute get the same name.
std::string DiagnosticsExport::fileName(std::chrono::sys_seconds now) {
    const UtcFields f = utcFields(now);
    return "Stylora-diagnostics-" + std::to_string(f.year) + "-" + twoDigits(f.month) + "-" +
           twoDigits(f.day) + "-" + twoDigits(f.hour) + twoDigits(f.minute) + ".json";
}

std::vector<std::string> DiagnosticsExport::unsafePaths(std::string_view bytes) {
    return DiagnosticsSanitizer::unsafePaths(bytes, DiagnosticsSanitizer::allowedKeys(),
                                             DiagnosticsSanitizer::allowedTexts());
}

// Encoding comes first, so when it throws nothing has been written and a file already at the path
// is untouched.
void DiagnosticsExport::save(const DiagnosticsReport& report, const std::filesystem::path& path) {
    write(encode(report), path);
}

// Does no checking of its own; the key and text check belongs to `encode`, which has to have made
// the bytes.
void DiagnosticsExport::write(std::span<const uint8_t> bytes, const std::filesystem::path& path) {
    platform::writeFileAtomically(path, bytes);
}

// The allow-lists live here, beside the report whose vocabulary they are.
const AllowList& DiagnosticsSanitizer::allowedKeys() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid; the language makes this initialization thread-safe. An optional field new to
    // the report must also be set in this sample, or its key is missing here and reports that
    // carry it are refused.
    static const AllowList keys = [] {
        // Every field that may be absent is present somewhere: each event kind with its fields,
        // a route mark with "from", full history points, an open session minute, frame rates.
        DiagnosticsCollector sample;
        // The session has to be running before the ticks arrive, since the collector fills minutes
        // only while recording.
        sample.startSession();
        // Tick histograms are cumulative, so the three ticks pass 1, 2 and 3 samples to show one
        // new sample each second.
        auto histogram = [](uint64_t samples) {
            LatencyHistogram h;
            for (uint64_t i = 0; i < samples; ++i)
                h.record(1'000'000);
            return h;
        };
        // Only the presence of these figures matters, not their size; `DiagnosticsTick` would drop
        // an empty reading and the frame-rate keys with it.
        const FrameRateReading rates(1.0, 1, 1, 1.0);
        // Second 0, the starting point the next tick is compared with. The times must rise from
        // tick to tick, because `record` ignores one that is not later than the last.
        sample.record(DiagnosticsTick(1'000'000'000, DiagRoute::usb, DelaySummary(1, 2, 1), 1, 1,
                                      {}, DiagErrorCode::other, histogram(1), 0, {},
                                      ProcessSample{0, 1, ThermalLevel::fair}, rates));
        // Second 1: the route changes from USB to Wi-Fi and the reconnect total rises from 0 to 1
        // with a duration, which brings in the keys that only a change produces.
        sample.record(DiagnosticsTick(2'000'000'000, DiagRoute::wifi, DelaySummary(1, 2, 1), 1, 1,
                                      {}, DiagErrorCode::other, histogram(2), 1, {1},
                                      ProcessSample{1'000, 1, ThermalLevel::fair}, rates));
        // Second 2: route, delay, round trip, process sample and frame rates are all gone, the
        // state of a lost link.
        sample.record(DiagnosticsTick(3'000'000'000, std::nullopt, std::nullopt, 1, std::nullopt,
                                      {}, DiagErrorCode::other, histogram(3), 1, {1}, std::nullopt,
                                      std::nullopt));
        // Only keys are taken from this document, so the version texts and the epoch time are
        // arbitrary.
        return exportio::keysOf(nlohmann::json(
            DiagnosticsExport::build(sample, "1", "1", "1", std::chrono::sys_seconds{})));
    }();
    return keys;
}

const AllowList& DiagnosticsSanitizer::allowedTexts() {
    // Holds the complete texts a report may contain outside its version and creation fields, which
    // the sanitizer checks by shape because their values vary.
    static const AllowList texts = [] {
        AllowList set{std::string(DiagnosticsReport::currentFormat)};
        // These loops see only what the `all...` arrays list; an enum value left out of its array
        // would have its text refused on export.
        for (auto route : allDiagRoutes)
            set.emplace(text(route));
        for (auto code : allDiagErrorCodes)
            set.emplace(text(code));
        for (auto level : allThermalLevels)
            set.emplace(text(level));
        for (auto kind : allDiagEventKinds)
            set.emplace(text(kind));
        set.emplace("unknown");
        // The same array supplies the report's defaults, so rewording a measure changes the report
        // and this list together.
        for (auto measure : DiagnosticsReport::measureTexts)
            set.emplace(measure);
        return set;
    }();
    return texts;
}

}  // namespace vellox::diagnostics
