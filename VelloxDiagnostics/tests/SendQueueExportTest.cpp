/*
 * Checks how a send-queue recording becomes an export file. build turns a SendQueueRecorder, the
 * version texts and a time into a report, encode turns the report into JSON bytes, and save puts
 * those bytes at a path. encode and save throw ExportFailure when the report is refused, so the
 * refusal tests alter a report after build, past the cleaning done there. unsafePaths takes a JSON
 * text directly and answers with the places that break the allow lists.
 */
#include "VelloxDiagnostics/SendQueueExport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace vellox::diagnostics {
namespace {

using namespace std::chrono;
using Route = SendQueueRecorder::Route;

// The year comes first because only then does the calendar's slash operator accept plain unsigned
// numbers as month and day.
sys_seconds utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

std::string textOf(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(SendQueueExportTest, AllowListsAreTheSampleKeysAndTheSystemTexts) {
    // The whole set is compared, so a key added to or dropped from the export must change here
    // too. It also holds keys that a given file may lack, such as sendQueueAge.
    const AllowList keys{"app",           "build",          "count",         "cpu",
                         "cpuMaxPercent", "cpuMeanPercent", "created",       "dropped",
                         "failed",        "format",         "formatVersion", "histogram",
                         "iPadOS",        "maxMs",          "measures",      "memory",
                         "memoryMB",      "minute",         "minutes",       "p50Ms",
                         "p95Ms",         "recording",      "refused",       "seconds",
                         "sendQueueAge",  "session",        "stoppedAtCap",  "superseded",
                         "thermal",       "transports",     "usb",           "usbDropped",
                         "usbFailed",     "usbSuperseded",  "versions",      "wifi",
                         "wifiDropped",   "wifiFailed",     "wifiSuperseded"};
    EXPECT_EQ(SendQueueExport::allowedKeys(), keys);
    EXPECT_EQ(SendQueueExport::allowedTexts().size(), 13u);
    EXPECT_TRUE(SendQueueExport::allowedTexts().contains("stylora-ipad-diagnostics"));
    // Keys and texts are separate lists: usb may name a field but may not stand as a value.
    EXPECT_FALSE(SendQueueExport::allowedTexts().contains("usb"));
}

TEST(SendQueueExportTest, EmptyRecorderEncodesCleanly) {
    SendQueueRecorder recorder(5'000'000'000);
    // A missing app version becomes "unknown", the spaces around 45 are trimmed, and 09:07:59 is
    // cut to 09:07, not rounded up to 09:08.
    auto report =
        SendQueueExport::build(recorder, std::nullopt, " 45 ", "17.4.1", utc(2026, 3, 5, 9, 7, 59));
    EXPECT_EQ(report.created, "2026-03-05T09:07Z");
    EXPECT_EQ(report.versions, (SendQueueReport::Versions{"unknown", "45", "17.4.1"}));
    const auto text = textOf(SendQueueExport::encode(report));
    auto json = nlohmann::json::parse(text);
    EXPECT_FALSE(json["transports"]["usb"].contains("sendQueueAge"));
    // Without a send the age figures are left out, but the histogram is still written in full, as
    // 191 zeros.
    EXPECT_EQ(json["transports"]["wifi"]["histogram"], std::vector<uint64_t>(191, 0));
    EXPECT_EQ(json["session"], (nlohmann::json{{"seconds", 0},
                                               {"recording", true},
                                               {"stoppedAtCap", false},
                                               {"minutes", nlohmann::json::array()}}));
    // Sorted keys at the top, pretty-printed.
    std::vector<std::string> order;
    // Plain nlohmann::json sorts keys by itself and would hide a wrong order, so the text is
    // parsed again with the type that keeps the order of the file.
    const auto inOrder = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : inOrder.items())
        order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"created", "format", "formatVersion", "measures",
                                               "refused", "session", "transports", "versions"}));
    EXPECT_NE(text.find("\n  \"created\": \"2026-03-05T09:07Z\""), std::string::npos);
    EXPECT_TRUE(SendQueueExport::unsafePaths(text).empty());
}

TEST(SendQueueExportTest, SessionShowsThePartialMinuteAndTheCap) {
    SendQueueRecorder recorder(0);
    recorder.recordSend(Route::wifi, 0, 2'000'000, false);
    // 61 s lies in the second minute, so this event closes the first. build then lists both the
    // closed minute and the open one, which gives two entries.
    recorder.recordDropped(Route::usb, 61'000'000'000);
    auto running = SendQueueExport::build(recorder, "1", "1", "1", sys_seconds{});
    ASSERT_EQ(running.session.minutes.size(), 2u);
    EXPECT_EQ(running.session.minutes[1].usbDropped, 1u);
    EXPECT_EQ(running.session.seconds, 61);
    // One send of 2'000'000 ns is 2.0 ms, and with a single sample both percentiles equal the
    // maximum.
    EXPECT_EQ(running.transports.wifi.sendQueueAge, (LatencyStats{1, 2.0, 2.0, 2.0}));
    EXPECT_NO_THROW(SendQueueExport::encode(running));
    // An event exactly at the limit already stops the recorder, and the report shows it in both
    // session flags.
    recorder.recordDropped(Route::usb, SendQueueRecorder::maxNanos);
    auto capped = SendQueueExport::build(recorder, "1", "1", "1", sys_seconds{});
    EXPECT_FALSE(capped.session.recording);
    EXPECT_TRUE(capped.session.stoppedAtCap);
}

TEST(SendQueueExportTest, RefusesWhatTheAllowListsDoNotName) {
    SendQueueRecorder recorder(0);
    auto report = SendQueueExport::build(recorder, "1", "1", "1", sys_seconds{});
    report.format = "Ann's iPad";
    try {
        SendQueueExport::encode(report);
        FAIL() << "encoded an unknown text";
    } catch (const ExportFailure& failure) {
        // The failure names the place of the text and leaves the text itself out.
        EXPECT_EQ(failure, ExportFailure::unsafe({"$.format: text"}));
    }
    report = SendQueueExport::build(recorder, "1", "1", "1", sys_seconds{});
    // created must end at the minute, so a time with seconds is refused although it is a
    // well-formed timestamp.
    report.created = "2026-03-05T09:07:59Z";
    report.measures.cpu = "/home/ann";
    try {
        SendQueueExport::encode(report);
        FAIL() << "encoded an unknown text";
    } catch (const ExportFailure& failure) {
        // Both faults arrive in one failure, since the check goes on after the first bad text.
        EXPECT_EQ(failure.paths(),
                  (std::vector<std::string>{"$.created: text", "$.measures.cpu: text"}));
    }
    // Mac texts are not iPad texts.
    EXPECT_EQ(SendQueueExport::unsafePaths(R"({"format":"stylora-diagnostics","note":1})"),
              (std::vector<std::string>{"$.format: text", "$: key"}));
    EXPECT_EQ(SendQueueExport::unsafePaths("not json"), std::vector<std::string>{"not JSON"});
}

TEST(SendQueueExportTest, TooLargeIsRefusedBeforeTheWalk) {
    SendQueueRecorder recorder(0);
    auto report = SendQueueExport::build(recorder, "1", "1", "1", sys_seconds{});
    // An unknown text that also overflows the limit reports its size, not its content.
    report.measures.cpu = std::string(2'000'000, 'x');
    try {
        SendQueueExport::encode(report);
        FAIL() << "encoded an oversized file";
    } catch (const ExportFailure& failure) {
        EXPECT_EQ(failure.kind(), ExportFailure::Kind::tooLarge);
        // The long text alone fills 2'000'000 bytes and the rest of the JSON comes on top, so the
        // size must be greater.
        EXPECT_GT(failure.size(), 2'000'000);
    }
}

TEST(SendQueueExportTest, FileNameIsUtcWithSeconds) {
    // Each part is padded to its full width: 00:05:03 becomes 000503. Unlike created, the name
    // keeps the seconds.
    EXPECT_EQ(SendQueueExport::fileName(utc(2026, 3, 5, 0, 5, 3)),
              "Stylora-ipad-send-2026-03-05-000503.json");
    EXPECT_EQ(SendQueueExport::fileName(utc(2026, 12, 31, 23, 59, 30)),
              "Stylora-ipad-send-2026-12-31-235930.json");
}

TEST(SendQueueExportTest, SaveWritesOnlyACheckedFile) {
    // The process id keeps test runs that happen at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vellox-send-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / SendQueueExport::fileName(sys_seconds{});
    SendQueueRecorder recorder(0);
    auto report = SendQueueExport::build(recorder, "1", "1", "1", sys_seconds{});
    SendQueueExport::save(report, path);
    // Binary mode prevents newline translation, so the comparison with the encoded bytes is exact.
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, textOf(SendQueueExport::encode(report)));
    report.versions.app = "private";  // cleaned texts only; a raw one is refused
    report.format = "x";
    EXPECT_THROW(SendQueueExport::save(report, folder / "other.json"), ExportFailure);
    // The refusal must come before the file is opened, or an empty or partial file would be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "other.json"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vellox::diagnostics
