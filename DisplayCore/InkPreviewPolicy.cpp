/*
 * Decides how wide preview ink is drawn and how early a video frame's content may have been
 * captured. Both evidence overloads settle on at most one clock estimate and pass it to the same
 * helper. That helper moves the Mac's capture time to the iPad's clock, or falls back to the
 * arrival time less a fixed slack.
 */
#include "DisplayCore/InkPreviewPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellox::display::InkPreviewPolicy {
namespace {

// capture − offset − uncertainty on the iPad's clock, floored at 0 and saturating at the top.
uint64_t earliestLocal(uint64_t capture, int64_t offset, uint64_t uncertainty) {
    uint64_t t = capture;
    if (offset < 0) {
        // Negating offset + 1 first avoids overflow for the lowest int64_t, whose negation does
        // not fit. For -5 this gives 4 + 1 = 5.
        const uint64_t add = static_cast<uint64_t>(-(offset + 1)) + 1;
        t = t > std::numeric_limits<uint64_t>::max() - add ? std::numeric_limits<uint64_t>::max()
                                                           : t + add;
    } else {
        const uint64_t sub = static_cast<uint64_t>(offset);
        t = t > sub ? t - sub : 0;
    }
    // Capture 1,000 with offset 300 and uncertainty 50 gives 650.
    return t > uncertainty ? t - uncertainty : 0;
}

std::optional<InkFrameEvidence> evidenceFrom(std::optional<uint64_t> capturedAt,
                                             std::optional<uint64_t> receivedAt,
                                             const protocol::ClockOffsetEstimate* usable) {
    if (!receivedAt) return std::nullopt;
    if (usable && capturedAt) {
        const uint64_t e =
            earliestLocal(*capturedAt, usable->offsetNanoseconds, usable->uncertaintyNanoseconds);
        // Content cannot be captured after it arrived, so arrival caps the converted time.
        return InkFrameEvidence{std::min(*receivedAt, e)};
    }
    const uint64_t r = *receivedAt;
    return InkFrameEvidence{r > slackWithoutEstimateNanos ? r - slackWithoutEstimateNanos : 0};
}

}  // namespace

uint64_t margin(bool shorter) {
    return shorter ? shorterMarginNanos : marginNanos;
}

// The result stays between 2 and 3: pressure 0.4 gives 2.4, 7 gives 3, and zero, negative or
// non-finite pressure gives the base width.
double width(double pressure) {
    if (!std::isfinite(pressure) || pressure <= 0) return baseWidth;
    return baseWidth + std::min(pressure, maxPressureWidth);
}

std::optional<InkFrameEvidence> evidence(std::optional<uint64_t> capturedAt,
                                         std::optional<uint64_t> receivedAt,
                                         std::span<const protocol::ClockOffsetEstimate> estimates) {
    const protocol::ClockOffsetEstimate* best = nullptr;
    // The strict comparison keeps the first of equally certain estimates.
    for (const auto& e : estimates)
        if (!best || e.uncertaintyNanoseconds < best->uncertaintyNanoseconds) best = &e;
    // If the most certain estimate is too vague, so are the rest, and the arrival time with slack
    // is used.
    if (best && best->uncertaintyNanoseconds > maxUsableUncertaintyNanos) best = nullptr;
    return evidenceFrom(capturedAt, receivedAt, best);
}

std::optional<InkFrameEvidence>
evidence(std::optional<uint64_t> capturedAt, std::optional<uint64_t> receivedAt,
         const std::optional<protocol::ClockOffsetEstimate>& estimate) {
    return evidenceFrom(capturedAt, receivedAt, estimate ? &*estimate : nullptr);
}

}  // namespace vellox::display::InkPreviewPolicy
