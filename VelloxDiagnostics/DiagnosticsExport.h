#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelloxDiagnostics/DiagnosticsCollector.h"
#include "VelloxDiagnostics/DiagnosticsSanitizer.h"
#include "VelloxDiagnostics/ExportFailure.h"

namespace vellox::diagnostics {

// The Mac's diagnostics file: the collector's figures as one JSON document.
struct DiagnosticsReport {
    static constexpr std::string_view currentFormat = "stylora-diagnostics";
    static constexpr int64_t currentFormatVersion = 1;
    // What each measure means, in the order delay, roundTrip, receiveToPost, cpu, memory,
    // reconnect, frameRates.
    static const std::array<std::string_view, 7> measureTexts;

    struct Versions {
        std::string app;
        std::string build;
        // The system's version under the file's key: on Linux the kernel's, "6.1.0"
        // (systemVersion).
        std::string macOS;
        bool operator==(const Versions&) const = default;
    };
    struct Measures {
        std::string delay{measureTexts[0]};
        std::string roundTrip{measureTexts[1]};
        std::string receiveToPost{measureTexts[2]};
        std::string cpu{measureTexts[3]};
        std::string memory{measureTexts[4]};
        std::string reconnect{measureTexts[5]};
        std::string frameRates{measureTexts[6]};
        bool operator==(const Measures&) const = default;
    };
    struct Reconnects {
        int64_t count = 0;
        std::vector<uint32_t> millis;
        bool operator==(const Reconnects&) const = default;
    };
    struct Session {
        int64_t seconds = 0;
        bool recording = false;
        bool stoppedAtCap = false;
        std::optional<LatencyStats> receiveToPost;
        std::vector<MinuteSummary> minutes;
        bool operator==(const Session&) const = default;
    };
    struct FrameRates {
        uint32_t t = 0;
        FrameRateReading rates;
        bool operator==(const FrameRates&) const = default;
    };

    std::string format{currentFormat};
    int64_t formatVersion = currentFormatVersion;
    std::string created;
    Versions versions;
    Measures measures;
    uint32_t seconds = 0;
    std::vector<DelayPoint> history;
    std::vector<RouteMark> routeMarks;
    std::vector<DiagEvent> events;
    OutputCounters counters;
    std::optional<DiagErrorCode> lastError;
    Reconnects reconnects;
    std::optional<Session> session;
    std::optional<FrameRates> frameRates;

    bool operator==(const DiagnosticsReport&) const = default;
};

// Absent parts are left out, never null. Reading requires every key but "lastError", "session"
// and "frameRates", takes values as they stand and throws a nlohmann::json exception otherwise.
void to_json(nlohmann::json& json, const DiagnosticsReport& report);
void from_json(const nlohmann::json& json, DiagnosticsReport& report);

// Builds, encodes, checks and names the Mac's diagnostics file. The file is the only way
// diagnostics leave the Mac, and nothing leaves unless the sanitizer finds every key and text of
// the encoded file on its allow-lists.
struct DiagnosticsExport {
    static constexpr std::size_t maxBytes = 2'000'000;

    // Never fails; version texts are cleaned (odd or absent ones become "unknown").
    static DiagnosticsReport build(const DiagnosticsCollector& collector,
                                   std::optional<std::string_view> appVersion,
                                   std::optional<std::string_view> build,
                                   std::optional<std::string_view> systemVersion,
                                   std::chrono::sys_seconds now);

    // Pretty-printed with sorted keys; throws ExportFailure (tooLarge over 2,000,000 bytes,
    // unsafe with the refused paths).
    static std::vector<uint8_t> encode(const DiagnosticsReport& report);

    // "Stylora-diagnostics-YYYY-MM-DD-HHMM.json" in UTC.
    static std::string fileName(std::chrono::sys_seconds now);

    // The sanitizer's refusals of any bytes against the Mac allow-lists; "not JSON" when the
    // bytes are not a JSON object or array.
    static std::vector<std::string> unsafePaths(std::string_view bytes);

    // Encodes the report and writes it atomically at the path the user chose.
    static void save(const DiagnosticsReport& report, const std::filesystem::path& path);
    // Writes bytes `encode` made, exactly as they are, atomically at the path the user chose;
    // throws std::system_error naming the step that failed, leaving no partial file.
    static void write(std::span<const uint8_t> bytes, const std::filesystem::path& path);
};

}  // namespace vellox::diagnostics
