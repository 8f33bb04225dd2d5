#pragma once

#include "VelloxCompanionCore/TargetApp.h"
#include "VelloxDiagnostics/FrameRateReading.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace vellox::companion {

// The short summary of the diagnostics panel: output counters, the last error, the app in front,
// the Wi-Fi pen link and Display mode's frame rates, each row worded as the panel shows it.
struct DiagnosticsSummary {
    struct Counter {
        std::string title;
        std::string value;
        bool operator==(const Counter&) const = default;
    };

    std::vector<Counter> counters;    // "Posted", "Post failures", "Release failures", "Malformed"
    std::string lastError;            // "None" without one
    std::string targetApp;            // "None yet" without one
    std::vector<Counter> penLink;     // empty, or three rows for a Wi-Fi controller
    std::vector<Counter> frameRates;  // empty, or two rows while Display mode has a target

    // The receiver's counters as they stand (a negative count is shown, not hidden); the
    // receiver's last error before the app's own.
    static DiagnosticsSummary make(const receiver::ReceiverStatus& status,
                                   const std::optional<std::string>& appError,
                                   const std::optional<TargetApp>& target,
                                   const std::optional<diagnostics::FrameRateReading>& rates);
    // "Connection", "Wi-Fi delay" and "Samples lost"; empty unless a Wi-Fi iPad controls the pen.
    static std::vector<Counter> penLinkRows(const receiver::ReceiverStatus& status);
    // "Screen capture" and "iPad present"; empty without a reading or a capture target.
    static std::vector<Counter>
    frameRateRows(const std::optional<diagnostics::FrameRateReading>& rates);
    // Whole frames per second, at most 1,000; "0" for a rate that is not above 0 or not finite.
    static std::string fpsText(double fps);

    bool operator==(const DiagnosticsSummary&) const = default;
};

}  // namespace vellox::companion
