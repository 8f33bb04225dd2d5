/*
 * Combines the Mac's capture count with the iPad's last report into one diagnostics reading,
 * leaving a rate empty when its source is missing or too old.
 */
#include "VelloxCompanionCore/FrameRateFeed.h"

#include <algorithm>

namespace vellox::companion::FrameRateFeed {

std::optional<diagnostics::FrameRateReading>
reading(int64_t captured, int64_t captureRate, int64_t displayRate,
        const std::optional<display::ReceiverReport>& report, std::optional<uint64_t> reportAge) {
    if (captureRate < 1) return std::nullopt;
    std::optional<int64_t> displayHz;
    if (displayRate >= 1) displayHz = displayRate;
    std::optional<double> presentFps;
    // A zero window would divide by zero, and a report without an age counts as fresh. 45 frames
    // in 500,000,000 ns give 90 per second.
    if (report && report->windowNanos != 0 && (!reportAge || *reportAge <= maxReportAgeNanos)) {
        presentFps = static_cast<double>(report->framesPresented) * 1e9 /
                     static_cast<double>(report->windowNanos);
    }
    return diagnostics::FrameRateReading(static_cast<double>(std::max<int64_t>(captured, 0)),
                                         captureRate, displayHz, presentFps);
}

}  // namespace vellox::companion::FrameRateFeed
