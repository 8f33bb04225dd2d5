#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelloxDiagnostics/DiagnosticsSanitizer.h"
#include "VelloxDiagnostics/ExportFailure.h"
#include "VelloxDiagnostics/SendQueueRecorder.h"

namespace vellox::diagnostics {

// The iPad's diagnostics file: its send-queue recording as one JSON document.
struct SendQueueReport {
    static constexpr std::string_view currentFormat = "stylora-ipad-diagnostics";
    static constexpr int64_t currentFormatVersion = 1;

    struct Versions {
        std::string app;
        std::string build;
        std::string iPadOS;

        bool operator==(const Versions&) const = default;
    };

    // What the figures mean; fixed texts.
    struct Measures {
        static const std::array<std::string_view, 7> texts;

        std::string sendQueueAge{texts[0]};
        std::string histogram{texts[1]};
        std::string superseded{texts[2]};
        std::string dropped{texts[3]};
        std::string cpu{texts[4]};
        std::string memory{texts[5]};
        std::string thermal{texts[6]};

        bool operator==(const Measures&) const = default;
    };

    // One route over the whole recording.
    struct Transport {
        std::optional<LatencyStats> sendQueueAge;
        std::vector<uint64_t> histogram;  // the 191 bucket counts
        uint64_t failed = 0;
        uint64_t superseded = 0;
        uint64_t dropped = 0;

        bool operator==(const Transport&) const = default;
    };

    struct Transports {
        Transport usb;
        Transport wifi;

        bool operator==(const Transports&) const = default;
    };

    struct Session {
        int64_t seconds = 0;
        bool recording = true;
        bool stoppedAtCap = false;
        std::vector<SendQueueRecorder::Minute> minutes;

        bool operator==(const Session&) const = default;
    };

    std::string format{currentFormat};
    int64_t formatVersion = currentFormatVersion;
    std::string created;
    Versions versions;
    Measures measures;
    Transports transports;
    uint64_t refused = 0;
    Session session;

    bool operator==(const SendQueueReport&) const = default;
};

void to_json(nlohmann::json& json, const SendQueueReport& report);

// Builds, encodes, checks and names the iPad's diagnostics file. Nothing leaves unless every key
// and text of the encoded file is on this export's allow-lists.
struct SendQueueExport {
    // Version texts are cleaned (absent or odd shapes become "unknown"); `now` stamps the file.
    static SendQueueReport build(const SendQueueRecorder& recorder,
                                 std::optional<std::string_view> appVersion,
                                 std::optional<std::string_view> build,
                                 std::optional<std::string_view> systemVersion,
                                 std::chrono::sys_seconds now);

    // The file's bytes, pretty-printed with sorted keys; throws ExportFailure when the file
    // exceeds 2,000,000 bytes or the sanitizer refuses anything.
    static std::vector<uint8_t> encode(const SendQueueReport& report);

    // The sanitizer's refusals for any bytes against this export's allow-lists.
    static std::vector<std::string> unsafePaths(std::string_view bytes);

    // "Stylora-ipad-send-YYYY-MM-DD-HHMMSS.json" in UTC.
    static std::string fileName(std::chrono::sys_seconds now);

    // Encodes the report and writes it atomically at the path the user chose.
    static void save(const SendQueueReport& report, const std::filesystem::path& path);

    // The keys of a fully populated sample report, and the format name, thermal texts, "unknown"
    // and the measure texts. Built once, thread-safely.
    static const AllowList& allowedKeys();
    static const AllowList& allowedTexts();
};

}  // namespace vellox::diagnostics
