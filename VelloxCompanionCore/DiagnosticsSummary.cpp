/*
 * Builds the rows of the diagnostics panel as finished text. make copies the output counters,
 * picks the error and app texts, and calls penLinkRows and frameRateRows for the two optional
 * sections. Each of those returns no rows when its section does not apply, so emptiness is the
 * signal that there is nothing to show.
 */
#include "VelloxCompanionCore/DiagnosticsSummary.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion {

std::string DiagnosticsSummary::fpsText(double fps) {
    // This test must precede the cast, since converting NaN or infinity to an integer is
    // undefined. The cap at 1,000 then keeps large finite rates in range: 59.94 gives "60" and
    // 5000 gives "1000".
    if (!std::isfinite(fps) || !(fps > 0)) return "0";
    return std::to_string(static_cast<long long>(std::round(std::min(fps, 1000.0))));
}

std::vector<DiagnosticsSummary::Counter>
DiagnosticsSummary::frameRateRows(const std::optional<diagnostics::FrameRateReading>& rates) {
    // The target decides whether the section exists; the measured rates may still be missing. A
    // missing capture rate reads as "0 fps of 60" for a target of 60, while a missing present rate
    // becomes a waiting text.
    if (!rates || !rates->captureTarget) return {};
    std::string capture =
        fpsText(rates->captureFps.value_or(0)) + " fps of " + std::to_string(*rates->captureTarget);
    if (rates->displayHz) capture += " \u00B7 display " + std::to_string(*rates->displayHz) + " Hz";
    std::string present =
        rates->presentFps ? fpsText(*rates->presentFps) + " fps" : "Waiting for the iPad";
    return {{"Screen capture", std::move(capture)}, {"iPad present", std::move(present)}};
}

namespace {

// Whole milliseconds, to the nearest.
std::string wholeMillis(uint64_t nanos) {
    // The remainder decides the rounding: 12,500,000 ns gives 13 ms and 12,499,999 ns gives 12 ms.
    // Adding half a millisecond before dividing could overflow near the top of the range.
    return std::to_string(nanos / 1'000'000 + (nanos % 1'000'000 >= 500'000 ? 1 : 0)) + " ms";
}

}  // namespace

std::vector<DiagnosticsSummary::Counter>
DiagnosticsSummary::penLinkRows(const receiver::ReceiverStatus& status) {
    if (!status.controller || status.controller->route == receiver::ReceiverRoute::usb) return {};
    const auto& pen = status.wifiPen;
    std::string delay = "Draw for a few seconds";
    // Figures from an earlier drawing period are still shown here, with a label saying so, whereas
    // DiagnosticsFeed::delay drops them. If either figure is missing, the prompt to draw stays.
    if (pen && pen->delayMedianNanos && pen->delayWorstNanos) {
        delay = wholeMillis(*pen->delayMedianNanos) + " typical \u00B7 " +
                wholeMillis(*pen->delayWorstNanos) + " worst (" +
                (pen->delayIsEarlier ? "last time you drew" : "last 5 s") + ")";
    }
    // Without pen figures both counts read 0, so a Wi-Fi controller gets all three rows from the
    // start.
    const uint64_t lost = pen ? pen->lostSamples : 0;
    const uint64_t filled = pen ? pen->filledSamples : 0;
    return {{"Connection", "Wi-Fi"},
            {"Wi-Fi delay", std::move(delay)},
            {"Samples lost", std::to_string(lost) + " \u00B7 " + std::to_string(filled) +
                                 " filled in from the next packet"}};
}

DiagnosticsSummary
DiagnosticsSummary::make(const receiver::ReceiverStatus& status,
                         const std::optional<std::string>& appError,
                         const std::optional<TargetApp>& target,
                         const std::optional<diagnostics::FrameRateReading>& rates) {
    DiagnosticsSummary summary;
    summary.counters = {{"Posted", std::to_string(status.eventsPosted)},
                        {"Post failures", std::to_string(status.postFailures)},
                        {"Release failures", std::to_string(status.releaseFailures)},
                        {"Malformed", std::to_string(status.malformed)}};
    // An empty error string that is present still counts as an error and is shown in place of
    // "None".
    summary.lastError = status.lastError ? *status.lastError : appError.value_or("None");
    summary.targetApp = target ? target->label() : "None yet";
    summary.penLink = penLinkRows(status);
    summary.frameRates = frameRateRows(rates);
    return summary;
}

}  // namespace vellox::companion
