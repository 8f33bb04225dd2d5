#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "TabletProtocol/ClockOffsetEstimate.h"

namespace vellox::display {

// An instant (iPad clock) before which a video frame's content cannot have been captured: preview
// ink older than that, by the margin, is already in the video.
struct InkFrameEvidence {
    uint64_t capturedNoEarlierThan = 0;
    bool operator==(const InkFrameEvidence&) const = default;
};

// The constants and rules of the iPad's local ink preview.
namespace InkPreviewPolicy {
inline constexpr uint64_t marginNanos = 100'000'000;
inline constexpr uint64_t shorterMarginNanos = 50'000'000;
inline constexpr uint64_t stallTimeoutNanos = 600'000'000;
inline constexpr uint64_t fadeNanos = 80'000'000;
inline constexpr uint64_t slackWithoutEstimateNanos = 150'000'000;
inline constexpr uint64_t maxUsableUncertaintyNanos = 50'000'000;
inline constexpr int64_t trailCapacity = 1024;
inline constexpr double baseWidth = 2.0;
inline constexpr double maxPressureWidth = 1.0;
inline constexpr float colorRed = 0.56f;
inline constexpr float colorGreen = 0.56f;
inline constexpr float colorBlue = 0.58f;
inline constexpr float colorAlpha = 0.9f;

uint64_t margin(bool shorter);
double width(double pressure);

// capturedAt: the frame's capture on the Mac's clock; receivedAt: its arrival on the iPad's;
// estimates: iPad (local) to Mac (remote). Nothing without an arrival time. The most certain
// estimate is used only when its uncertainty is at most maxUsableUncertaintyNanos.
std::optional<InkFrameEvidence> evidence(std::optional<uint64_t> capturedAt,
                                         std::optional<uint64_t> receivedAt,
                                         std::span<const protocol::ClockOffsetEstimate> estimates);
// The same with one estimate, used whatever its uncertainty.
std::optional<InkFrameEvidence>
evidence(std::optional<uint64_t> capturedAt, std::optional<uint64_t> receivedAt,
         const std::optional<protocol::ClockOffsetEstimate>& estimate);
}  // namespace InkPreviewPolicy

}  // namespace vellox::display
