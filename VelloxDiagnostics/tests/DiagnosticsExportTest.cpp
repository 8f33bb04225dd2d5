/*
 * Drives the diagnostics export from a collector through build, encode and write. Build turns a
 * collector snapshot into a report, encode serialises it and throws ExportFailure when a key or
 * text is outside the allow lists or the file is too large, and write puts the bytes on disk. Most
 * tests start from busyCollector or a default collector and read the encoded bytes back as JSON. A
 * report can be edited between build and encode, and several tests use that gap to reach states
 * build would not produce.
 */
#include "VelloxDiagnostics/DiagnosticsExport.h"
#include "VelloxDiagnostics/ExportStamp.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vellox::diagnostics {
namespace {

using namespace std::chrono;
// One second in nanoseconds, so tick times below read as whole seconds.
constexpr uint64_t s = 1'000'000'000;

sys_seconds utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned sec) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + std::chrono::seconds{sec};
}

// The iterator pair copies by length, so a zero byte would not cut the text short.
std::string textOf(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A collector with every kind of figure, as the app would have after a short recorded session.
DiagnosticsCollector busyCollector() {
    DiagnosticsCollector c;
    c.startSession();
    // Ninety ticks one second apart, from 10 s to 99 s, span more than a minute, so the session
    // has both finished and unfinished minutes to report.
    for (uint64_t i = 0; i < 90; ++i) {
        // Tick i holds i + 1 samples, one in each of buckets 0 to i. Each histogram therefore
        // extends the one before it, like successive snapshots of one running histogram.
        LatencyHistogram h;
        for (uint64_t k = 0; k <= i; ++k)
            h.record(k * 100'000);
        // Ticks 29, 59 and 89 have no route. The others are USB up to tick 44 and Wi-Fi from 45,
        // so the run contains a change of route as well as gaps.
        std::optional<DiagRoute> route =
            i % 30 == 29 ? std::nullopt : std::optional(i < 45 ? DiagRoute::usb : DiagRoute::wifi);
        // The figure i / 20 steps from 0 to 4 over the run, and an error comes with ticks 0, 7, 14
        // and so on, so events are spread over the session instead of sitting in one tick.
        c.record(DiagnosticsTick(
            10 * s + i * s, route, DelaySummary(i * 10'000, i * 90'000, 5), i, 3, {i, 0, 0, 0},
            i % 7 == 0 ? std::optional(DiagErrorCode::postFailed) : std::nullopt, h,
            static_cast<int64_t>(i / 20), {15},
            ProcessSample{i * 1'000'000, 50 << 20, ThermalLevel::serious},
            FrameRateReading(59.9, 60, 120, 30.0)));
    }
    return c;
}

TEST(DiagnosticsExportTest, AllowListsAreTheSampleKeysAndTheSystemTexts) {
    const auto& keys = DiagnosticsSanitizer::allowedKeys();
    EXPECT_EQ(keys.size(), 65u);
    for (const char* key : {"app", "macOS", "stoppedAtCap", "presentFps", "from", "code", "ms",
                            "cpuMaxPercent", "memoryMB", "thermal", "routeChanges", "none"}) {
        EXPECT_TRUE(keys.contains(key)) << key;
    }
    const auto& texts = DiagnosticsSanitizer::allowedTexts();
    // The addends come to 27. Exact sizes make an added key or text fail here until it is counted,
    // so the lists cannot widen unnoticed.
    EXPECT_EQ(texts.size(), 1u + 3 + 7 + 4 + 4 + 1 + 7);
}

TEST(DiagnosticsExportTest, FreshCollectorEncodes) {
    // A default collector and no app version: the figures come out as zeros or empty lists, and
    // the missing version becomes "unknown" instead of failing the encode.
    auto report = DiagnosticsExport::build({}, std::nullopt, "1", "14.7.1", sys_seconds{});
    const auto json = nlohmann::json::parse(textOf(DiagnosticsExport::encode(report)));
    EXPECT_EQ(json["seconds"], 0);
    EXPECT_EQ(json["history"], nlohmann::json::array());
    EXPECT_EQ(json["reconnects"],
              (nlohmann::json{{"count", 0}, {"millis", nlohmann::json::array()}}));
    EXPECT_EQ(json["counters"]["posted"], 0);
    // Optional parts without a value are left out of the file, not written as null.
    for (const char* absent : {"lastError", "session", "frameRates"}) {
        EXPECT_FALSE(json.contains(absent)) << absent;
    }
    EXPECT_EQ(json["versions"]["app"], "unknown");
}

// The seven measure texts are fixed by the file format: a reader whose list of known texts holds
// them, and nothing else under "measures", accepts the file; a reworded one would be refused.
TEST(DiagnosticsExportTest, TheMeasureTextsAreTheFormatsOwn) {
    const std::pair<const char*, const char*> format[] = {
        {"delay",
         "pen extra arrival delay at the Mac, ms, one point a second: Wi-Fi the median and worst "
         "of the last 5 s against the quickest recent sample, USB that second's arrivals against "
         "the pen's steady rhythm; not one-way latency"},
        {"roundTrip", "control ping round trip, ms; a round trip, not one-way latency"},
        {"receiveToPost",
         "Mac receive-to-post, ms, one clock (the Mac): from the receiver's queue taking a pen "
         "sample to its post returning; excludes the USB and socket hand-off before the queue and "
         "the Wi-Fi smoothing hold"},
        {"cpu", "Stylora for Mac process, percent of one CPU core"},
        {"memory", "Stylora for Mac physical footprint, MB"},
        {"reconnect",
         "reconnect, ms, on the receiver's clock: from the Mac seeing the controlling iPad's link "
         "close to the first pen sample it accepts from the next session; includes the time the "
         "route stayed out, excludes how long the Mac took to notice the loss"},
        {"frameRates",
         "Display mode frame rates, the latest second with a stream: captureFps frames the Mac's "
         "capture delivered (a still screen delivers fewer), captureTarget the rate asked of it, "
         "displayHz the captured display's own refresh rate capped at 120, presentFps frames the "
         "iPad presented; t the second read"},
    };
    const auto json = nlohmann::json::parse(textOf(DiagnosticsExport::encode(
        DiagnosticsExport::build(busyCollector(), "1.0", "1", "6.1.0", sys_seconds{}))));
    // Equal sizes rule out an extra measure. The loop then ties each table row to the JSON, to
    // measureTexts at the same index and to the allow list, so the order of this table matters.
    ASSERT_EQ(json["measures"].size(), std::size(format));
    for (std::size_t i = 0; i < std::size(format); ++i) {
        const auto& [key, text] = format[i];
        EXPECT_EQ(json["measures"][key], text) << key;
        EXPECT_EQ(DiagnosticsReport::measureTexts[i], text) << key;
        EXPECT_TRUE(DiagnosticsSanitizer::allowedTexts().contains(text)) << key;
    }
}

TEST(DiagnosticsExportTest, BusyCollectorPassesTheSanitizerAndReadsBack) {
    const auto collector = busyCollector();
    auto report =
        DiagnosticsExport::build(collector, "2.1", "45", "14.7.1", utc(2026, 3, 5, 9, 7, 59));
    ASSERT_TRUE(report.session);
    EXPECT_TRUE(report.session->recording);
    // While recording, the report has one entry more than the collector has stored: the minute
    // still running is added for the export.
    EXPECT_EQ(report.session->minutes.size(), collector.session->minutes.size() + 1);
    const auto text = textOf(DiagnosticsExport::encode(report));
    EXPECT_TRUE(DiagnosticsExport::unsafePaths(text).empty());
    // Reading the file back gives an equal report, so no field is lost or rounded on the way
    // through JSON.
    EXPECT_EQ(nlohmann::json::parse(text).get<DiagnosticsReport>(), report);
    std::vector<std::string> order;
    // Parsing with ordered_json keeps the order of the bytes. Plain nlohmann::json sorts its keys
    // and would hide the order in the file.
    const auto inOrder = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : inOrder.items())
        order.push_back(key);
    EXPECT_EQ(
        std::vector<std::string>(order.begin(), order.begin() + 5),
        (std::vector<std::string>{"counters", "created", "events", "format", "formatVersion"}));

    // Stopping a copy leaves the original running. Once stopped, the last minute is already
    // stored, so build adds nothing and the two lists match.
    auto stopped = collector;
    stopped.stopSession();
    auto stoppedReport = DiagnosticsExport::build(stopped, "1", "1", "1", sys_seconds{});
    EXPECT_FALSE(stoppedReport.session->recording);
    EXPECT_EQ(stoppedReport.session->minutes, stopped.session->minutes);
}

TEST(DiagnosticsExportTest, RefusesWhatTheAllowListsDoNotName) {
    auto report = DiagnosticsExport::build(busyCollector(), "1", "1", "1", sys_seconds{});
    // This code is on the allow list, so it must not add a path to the refusal checked below.
    report.lastError = DiagErrorCode::other;
    EXPECT_NO_THROW(DiagnosticsExport::encode(report));
    report.versions.macOS = "Darwin 23.1 ann-macbook";  // not cleaned by build
    // Year 900 is written with three digits, "900-01-01T00:00Z", which does not have the timestamp
    // shape.
    report.created = createdText(utc(900, 1, 1, 0, 0, 0));
    try {
        DiagnosticsExport::encode(report);
        FAIL() << "encoded an unknown text";
    } catch (const ExportFailure& failure) {
        // Both refusals arrive in one failure, in the file's key order. The paths say where the
        // texts were but do not repeat them.
        EXPECT_EQ(failure, ExportFailure::unsafe({"$.created: text", "$.versions.macOS: text"}));
    }
}

TEST(DiagnosticsExportTest, SizeLimitIsInclusive) {
    auto report = DiagnosticsExport::build({}, "1", "1", "1", sys_seconds{});
    // Must serialise just as encode does, indent 2 included, or the limit would be approached with
    // the wrong byte count.
    auto size = [&] { return nlohmann::json(report).dump(2).size(); };
    // Grow the file with allowed figures to exactly the limit: whole entries, then digits.
    report.reconnects.millis.assign(1, 1);
    // Measured from the second entry on, because an empty array is written as [] on one line and
    // the first entry costs more. An entry is six spaces, one digit, a comma and a newline: 9
    // bytes.
    const auto perEntry = [&] {
        const auto one = size();
        report.reconnects.millis.push_back(1);
        return size() - one;
    }();
    // Rounding down leaves the file at or under the limit, with a remainder smaller than one
    // entry.
    report.reconnects.millis.resize(
        report.reconnects.millis.size() + (DiagnosticsExport::maxBytes - size()) / perEntry, 1);
    // Each step adds one digit and so one byte. A value grows from 1 to at most 111111111, which
    // is 8 extra bytes, enough for the largest remainder a 9-byte entry can leave.
    for (auto& value : report.reconnects.millis) {
        while (size() < DiagnosticsExport::maxBytes && value < 100'000'000)
            value = value * 10 + 1;
        if (size() == DiagnosticsExport::maxBytes) break;
    }
    ASSERT_EQ(size(), DiagnosticsExport::maxBytes);
    EXPECT_EQ(DiagnosticsExport::encode(report).size(), DiagnosticsExport::maxBytes);
    // The first entry has absorbed the remainder, so the last is still 1 and becomes 11, exactly
    // one byte more.
    report.reconnects.millis.back() = report.reconnects.millis.back() % 100'000'000 * 10 + 1;
    ASSERT_EQ(size(), DiagnosticsExport::maxBytes + 1);
    try {
        DiagnosticsExport::encode(report);
        FAIL() << "encoded an oversized file";
    } catch (const ExportFailure& failure) {
        // The failure carries the actual size, one above the limit of 2,000,000 bytes.
        EXPECT_EQ(failure, ExportFailure::tooLarge(2'000'001));
    }
}

TEST(DiagnosticsExportTest, FileName) {
    // Seconds are dropped, not rounded: 09:07:59 gives 0907. Month, day, hour and minute are
    // padded to two digits.
    EXPECT_EQ(DiagnosticsExport::fileName(utc(2026, 3, 5, 9, 7, 59)),
              "Stylora-diagnostics-2026-03-05-0907.json");
    EXPECT_EQ(DiagnosticsExport::fileName(utc(2026, 12, 31, 23, 59, 30)),
              "Stylora-diagnostics-2026-12-31-2359.json");
}

TEST(DiagnosticsExportTest, WriteKeepsTheExportBytesExactly) {
    // The process id keeps test runs that overlap in time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vellox-diag-write-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto bytes = DiagnosticsExport::encode(DiagnosticsExport::build(
        busyCollector(), "1.0", "7", "6.1.0", utc(2026, 12, 13, 13, 18, 0)));
    const auto path = folder / DiagnosticsExport::fileName(utc(2026, 12, 13, 13, 18, 0));
    DiagnosticsExport::write(bytes, path);
    DiagnosticsExport::write(bytes, path);  // saving again replaces the file whole
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), textOf(bytes));
    // Write does not create a missing parent folder; it reports the failure as a system_error.
    EXPECT_THROW(DiagnosticsExport::write(bytes, folder / "missing" / "x.json"), std::system_error);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vellox::diagnostics
