/*
 * Turns a send queue recorder into a report, and the report into a checked JSON file. build copies
 * the figures and cleans the version texts, encode converts the report and passes it through the
 * sanitizer, and save writes the resulting bytes. The allowed keys come from a sample report that
 * runs through the same build and to_json code, so the check follows the format as long as the
 * sample fills every optional figure.
 */
#include "VelloxDiagnostics/SendQueueExport.h"

#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.h"
#include "VelloxDiagnostics/ExportEncoding.h"
#include "VelloxDiagnostics/ExportStamp.h"

namespace vellox::diagnostics {

// allowedTexts copies this array, so a description edited here is accepted by the sanitizer
// without a second edit.
const std::array<std::string_view, 7> SendQueueReport::Measures::texts{
    "iPad input send queue age, ms, one clock (the iPad): from the link taking a pen state to "
    "send (before USB sealing and framing, or before the Wi-Fi lane scheduler) to "
    "Network.framework reporting it processed, as the completion reaches the main queue; "
    "includes waits in the pen slot, the in-flight backstop and Network.framework's send queue; "
    "excludes the network and the Mac; not one-way latency",
    "send queue age counts per bucket: 100 buckets 0.1 ms wide from 0 to 10 ms, 90 buckets 1 ms "
    "wide to 100 ms, then one bucket for everything longer; a percentile is the upper edge of its "
    "bucket",
    "pen states replaced by a newer one before they were sent (newest wins); they have no send age",
    "pen states taken to send that never reached Network.framework (cable not verified, no "
    "datagram flow, connection replaced before its completion, stalled cable dropped); no send "
    "age",
    "Stylora for iPad process, percent of one CPU core",
    "Stylora for iPad physical footprint, MB",
    "the iPad's thermal state, worst in the minute",
};

namespace {

void to_json(nlohmann::json& json, const SendQueueReport::Transport& transport) {
    json = nlohmann::json::object();
    // A route without samples has no summary, so the key is left out; its histogram and counters
    // are still written.
    if (transport.sendQueueAge) json["sendQueueAge"] = *transport.sendQueueAge;
    json["histogram"] = transport.histogram;
    json["failed"] = transport.failed;
    json["superseded"] = transport.superseded;
    json["dropped"] = transport.dropped;
}

// Takes the summary and the raw bucket counts from the same histogram, so percentiles in the file
// can be checked against its buckets.
SendQueueReport::Transport transportOf(const SendQueueRecorder::Lane& lane) {
    return {lane.age.stats(), lane.age.counts, lane.failed, lane.superseded, lane.dropped};
}

}  // namespace

void to_json(nlohmann::json& json, const SendQueueReport& report) {
    const auto& m = report.measures;
    json = {
        {"format", report.format},
        {"formatVersion", report.formatVersion},
        {"created", report.created},
        {"versions",
         {{"app", report.versions.app},
          {"build", report.versions.build},
          {"iPadOS", report.versions.iPadOS}}},
        {"measures",
         {{"sendQueueAge", m.sendQueueAge},
          {"histogram", m.histogram},
          {"superseded", m.superseded},
          {"dropped", m.dropped},
          {"cpu", m.cpu},
          {"memory", m.memory},
          {"thermal", m.thermal}}},
        {"refused", report.refused},
    };
    // Called directly because this overload sits in an unnamed namespace, where the library's
    // argument-dependent lookup would not find it. Indexing creates the "transports" object on
    // first use.
    to_json(json["transports"]["usb"], report.transports.usb);
    to_json(json["transports"]["wifi"], report.transports.wifi);
    json["session"] = {{"seconds", report.session.seconds},
                       {"recording", report.session.recording},
                       {"stoppedAtCap", report.session.stoppedAtCap},
                       {"minutes", report.session.minutes}};
}

SendQueueReport SendQueueExport::build(const SendQueueRecorder& recorder,
                                       std::optional<std::string_view> appVersion,
                                       std::optional<std::string_view> build,
                                       std::optional<std::string_view> systemVersion,
                                       std::chrono::sys_seconds now) {
    SendQueueReport report;
    report.created = createdText(now);
    // Cleaned before they enter the report, because encode refuses the whole file over one text
    // that is not allowed. "1.2-beta" becomes "unknown", which allowedTexts contains.
    report.versions = {cleanVersion(appVersion), cleanVersion(build), cleanVersion(systemVersion)};
    report.transports = {transportOf(recorder.usb), transportOf(recorder.wifi)};
    report.refused = recorder.refused;
    report.session = {recorder.seconds(), !recorder.stopped, recorder.hitCap,
                      recorder.allMinutes()};
    return report;
}

// Nothing is returned for a refused or oversized report; ExportFailure is thrown instead.
std::vector<uint8_t> SendQueueExport::encode(const SendQueueReport& report) {
    return exportio::encodeChecked(nlohmann::json(report), allowedKeys(), allowedTexts());
}

// Uses the same two lists as encode, so bytes from encode can be tested again under the same
// rules.
std::vector<std::string> SendQueueExport::unsafePaths(std::string_view bytes) {
    return DiagnosticsSanitizer::unsafePaths(bytes, allowedKeys(), allowedTexts());
}

// Uses UTC down to the second, so the name does not depend on the local time zone; the epoch gives
// a name ending in 1970-01-01-000000.json.
std::string SendQueueExport::fileName(std::chrono::sys_seconds now) {
    const UtcFields f = utcFields(now);
    return "Stylora-ipad-send-" + std::to_string(f.year) + "-" + twoDigits(f.month) + "-" +
           twoDigits(f.day) + "-" + twoDigits(f.hour) + twoDigits(f.minute) + twoDigits(f.second) +
           ".json";
}

void SendQueueExport::save(const SendQueueReport& report, const std::filesystem::path& path) {
    // Encoding comes first, so a refusal throws before anything is written and a file already at
    // the path stays as it was.
    const auto bytes = encode(report);
    platform::writeFileAtomically(path, bytes);
}

const AllowList& SendQueueExport::allowedKeys() {
    static const AllowList keys = [] {
        // Every optional figure present on both routes, in the lanes and the open minute.
        SendQueueRecorder sample(0);
        // A new optional key has to be produced by this sample too; otherwise it is missing from
        // the list and encode refuses real reports that carry it.
        for (auto route : SendQueueRecorder::allRoutes) {
            sample.recordSend(route, 0, 1, false);
            sample.recordSend(route, 1, 2, true);
            sample.recordSuperseded(route, 3);
            sample.recordDropped(route, 3);
        }
        // cpuNanos is a running total, so a usage figure needs two samples to compare; here it
        // goes from 0 to 1 between times 4 and 5.
        sample.recordProcess({0, 1, ThermalLevel::fair}, 4);
        sample.recordProcess({1, 1, ThermalLevel::fair}, 5);
        // Goes through keysOf and not encode, which asks for allowedKeys itself and would re-enter
        // the initialisation of this static.
        return exportio::keysOf(
            nlohmann::json(build(sample, "1", "1", "1", std::chrono::sys_seconds{})));
    }();
    return keys;
}

const AllowList& SendQueueExport::allowedTexts() {
    static const AllowList texts = [] {
        // Holds only fixed texts; the creation stamp and the version numbers differ between files
        // and are not listed.
        AllowList set{std::string(SendQueueReport::currentFormat)};
        for (auto level : allThermalLevels)
            set.emplace(text(level));
        // cleanVersion returns this for an absent or malformed version, so such a report can still
        // be exported.
        set.emplace("unknown");
        for (auto measure : SendQueueReport::Measures::texts)
            set.emplace(measure);
        return set;
    }();
    return texts;
}

}  // namespace vellox::diagnostics
