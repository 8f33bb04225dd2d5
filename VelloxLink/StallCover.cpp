/*
 * Turns the stall pattern of recent pen arrivals into an extra playout delay in two steps: update
 * moves wanted, and apply copies it to applied unless the caller is holding. A change in wanted
 * therefore has no effect until apply runs without holding.
 */
#include "VelloxLink/StallCover.h"

#include <algorithm>

namespace vellox::link {

void StallCover::update(const std::optional<PenWindow>& window) {
    if (!window || window->samples < LinkQuality::Thresholds::minPenSamples ||
        window->activeNanos < LinkQuality::Thresholds::minPenActiveNanos) {
        return;
    }
    // Zero stands for no regular stall or one under 30 ms. A 40 ms stall proposes 44 ms, and a 58
    // ms one is capped at 60 ms.
    uint64_t proposal = 0;
    if (auto periodic = LinkQuality::Periodicity::detect(window->stalls)) {
        const auto stallMs = std::get<LinkCause::PeriodicStalls>(periodic->value).stallMs;
        const uint64_t stall = static_cast<uint64_t>(stallMs) * LinkQuality::millisecondNanos;
        if (stall >= minimumStallNanos) proposal = std::min(stall + marginNanos, maxCoverNanos);
    }

    // Both tests add the step instead of subtracting, as unsigned values would wrap below zero.
    // With 44 ms wanted, 47 ms raises it at once, 41 ms or less joins the lower run, and anything
    // between ends that run.
    if (proposal >= wanted + stepNanos) {
        wanted = proposal;
        lower.clear();
    } else if (wanted >= proposal + stepNanos) {
        lower.push_back(proposal);
        if (lower.size() >= lowerReadings) {
            wanted = *std::max_element(lower.begin(), lower.end());
            lower.clear();
        }
    } else {
        lower.clear();
    }
}

uint64_t StallCover::apply(bool holding) {
    if (!holding) applied = wanted;
    return applied;
}

void StallCover::reset() {
    wanted = 0;
    applied = 0;
    lower.clear();
}

}  // namespace vellox::link
