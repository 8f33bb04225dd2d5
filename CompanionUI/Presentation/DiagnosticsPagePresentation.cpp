/*
 * Turns diagnostics values into the finished strings and flags that a diagnostics page and its
 * share sheet show. The functions keep no state and work only from their arguments, so a caller
 * asks again whenever the history or the session changes. The record button builds on two smaller
 * functions: one tells whether a session records, the other gives the elapsed time. The export
 * runs a function handed in by the caller and turns a thrown standard exception into a flag.
 */
#include "CompanionUI/Presentation/DiagnosticsPagePresentation.h"

#include "VelloxCompanionCore/DiagnosticsFeed.h"

#include <exception>

namespace vellox::companion {

namespace DiagnosticsPage {

std::array<ReadoutCell, 4> readouts(const diagnostics::DelayHistory& history,
                                    diagnostics::HistoryRange range) {
    const auto figures = history.readouts(range);
    return {ReadoutCell{"Now", DiagnosticsFeed::millis(figures.nowMs)},
            ReadoutCell{"Typical", DiagnosticsFeed::millis(figures.typicalMs)},
            ReadoutCell{"Worst", DiagnosticsFeed::millis(figures.worstMs)},
            ReadoutCell{"Lost", std::to_string(figures.lost)}};
}

bool isRecording(const std::optional<diagnostics::SessionRecorder>& session) {
    // A stopped session that is still held counts as not recording, so the button offers a new
    // one.
    return session && !session->stopped;
}

std::string elapsedText(const std::optional<diagnostics::SessionRecorder>& session) {
    uint64_t seconds = 0;
    // The order is checked before subtracting because the unsigned seconds cannot hold a negative
    // span.
    if (session && session->origin && session->latest && *session->latest >= *session->origin)
        seconds = (*session->latest - *session->origin) / 1'000'000'000;
    // 65 seconds give 1 and a rest of 5, padded to "1:05". Minutes do not roll over into hours:
    // 3600 seconds read "60:00".
    const uint64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

RecordButtonFace recordButton(const std::optional<diagnostics::SessionRecorder>& session) {
    if (!isRecording(session)) {
        const std::string help = "Record a summary of each minute, to share with Share diagnostics";
        return {false, "Record session", help, "Record session", help};
    }
    return {true, "Stop \u00B7 " + elapsedText(session), "Stop recording", "Stop recording",
            "Ends the recorded session. Share diagnostics still includes it."};
}

bool lastErrorIsAlert(std::string_view lastError) {
    return lastError != "None";
}

std::string videoText(const std::optional<std::string>& videoFormat) {
    return videoFormat ? *videoFormat : std::string(noVideo);
}

ExportedDiagnostics makeExport(uint64_t id, bool sessionExists,
                               const std::function<DiagnosticsFile()>& exportFile) {
    ExportedDiagnostics exported;
    exported.id = id;
    exported.includesSession = sessionExists;
    // Only exceptions derived from std::exception become the flag; others pass through to the
    // caller. After a throw the file stays empty, while the id and the session flag are already
    // set.
    try {
        exported.file = exportFile();
    } catch (const std::exception&) {
        // The reason (refused texts or the size limit) is not the user's to read here; the sheet
        // says the file could not be made.
        exported.failed = true;
    }
    return exported;
}

}  // namespace DiagnosticsPage

namespace DiagnosticsShare {

std::vector<std::string_view> includedItems(bool includesSession) {
    std::vector<std::string_view> items{"Delay and route history", "Error codes and reconnects",
                                        "Pen event counts and failures", "Display mode frame rates",
                                        "App and system versions"};
    if (includesSession) items.push_back(sessionItem);
    return items;
}

std::vector<std::string_view> neverIncludedItems() {
    return {"What you draw", "Device, network and account names", "Your screen"};
}

}  // namespace DiagnosticsShare

}  // namespace vellox::companion
