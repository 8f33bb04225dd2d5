#pragma once

#include "VelloxCompanionCore/DiagnosticsSummary.h"
#include "VelloxDiagnostics/DelayHistory.h"
#include "VelloxDiagnostics/SessionRecorder.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts and states of the diagnostics page and its share sheet, without a toolkit.
namespace vellox::companion {

// The export file: its JSON bytes and the name offered when saving or sharing it.
struct DiagnosticsFile {
    std::vector<uint8_t> data;
    std::string fileName;

    bool operator==(const DiagnosticsFile&) const = default;
};

// One press of "Share diagnostics…": the file, or the fact that it could not be made.
struct ExportedDiagnostics {
    uint64_t id = 0;  // new for every press; the identity of the sheet
    std::optional<DiagnosticsFile> file;
    bool failed = false;
    bool includesSession = false;  // a recorded session existed, so the file holds its minutes

    bool operator==(const ExportedDiagnostics&) const = default;
};

// One cell of the delay card's readouts row.
struct ReadoutCell {
    std::string title;
    std::string value;

    bool operator==(const ReadoutCell&) const = default;
};

// What the record button shows.
struct RecordButtonFace {
    bool recording = false;
    std::string title;          // "Record session" or "Stop · 1:05"
    std::string help;           // the tooltip
    std::string accessibility;  // "Record session" or "Stop recording"
    // What assistive technology reads after the name: the tooltip, unless that only says the name
    // again.
    std::string description;

    bool operator==(const RecordButtonFace&) const = default;
};

namespace DiagnosticsPage {

inline constexpr std::string_view footnote =
    "Counts since Stylora started. Delay is how much later than the quickest recent pen sample "
    "each one arrived. Nothing leaves this computer unless you share it.";
inline constexpr std::string_view noVideo = "Not sharing";

// "Now", "Typical", "Worst" and "Lost" of the span.
std::array<ReadoutCell, 4> readouts(const diagnostics::DelayHistory& history,
                                    diagnostics::HistoryRange range);

// A session records until it is stopped (by the user or at its cap).
bool isRecording(const std::optional<diagnostics::SessionRecorder>& session);
// Whole minutes, a colon and two-digit seconds from origin to latest; "0:00" when either is
// missing or latest is earlier.
std::string elapsedText(const std::optional<diagnostics::SessionRecorder>& session);
RecordButtonFace recordButton(const std::optional<diagnostics::SessionRecorder>& session);

// Any last error other than exactly "None" (an empty one included) is shown in the alert colour.
bool lastErrorIsAlert(std::string_view lastError);
std::string videoText(const std::optional<std::string>& videoFormat);

// Runs the export; a thrown error is dropped and the export marked failed.
ExportedDiagnostics makeExport(uint64_t id, bool sessionExists,
                               const std::function<DiagnosticsFile()>& exportFile);

}  // namespace DiagnosticsPage

namespace DiagnosticsShare {

inline constexpr std::string_view title = "Share diagnostics";
inline constexpr std::string_view sessionItem = "Recorded session: CPU, memory and heat";
inline constexpr std::string_view failureText =
    "The file could not be made safely, so nothing was shared.";

// The five items every file holds, then the session item when it holds one.
std::vector<std::string_view> includedItems(bool includesSession);
std::vector<std::string_view> neverIncludedItems();

}  // namespace DiagnosticsShare

}  // namespace vellox::companion
