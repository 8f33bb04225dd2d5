#pragma once

#include "DisplayCore/VideoMessage.h"
#include "VelloxDiagnostics/FrameRateReading.h"

#include <cstdint>
#include <optional>

// Display mode's frame rates for the diagnostics: what the Mac captured against its target and
// the display's refresh, and what the iPad reported presenting while its report is fresh.
namespace vellox::companion::FrameRateFeed {

// An iPad report older than this no longer says what the iPad presents now.
inline constexpr uint64_t maxReportAgeNanos = 3'000'000'000;

// Nothing when the capture target is below 1 frame per second.
std::optional<diagnostics::FrameRateReading>
reading(int64_t captured, int64_t captureRate, int64_t displayRate,
        const std::optional<display::ReceiverReport>& report, std::optional<uint64_t> reportAge);

}  // namespace vellox::companion::FrameRateFeed
