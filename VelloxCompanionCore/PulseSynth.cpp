/*
 * Makes up sample arrivals for a link reading in two steps: the reading is reduced to a stall
 * period, a stall length and a jitter, and these then shift samples due on a fixed 8 ms grid. The
 * grid starts at time zero and the shifts depend only on the sample's number, so overlapping spans
 * under the same length cap agree on their shared instants.
 */
#include "VelloxCompanionCore/PulseSynth.h"

#include <algorithm>

namespace vellox::companion::PulseSynth {

using link::LinkCause;
using link::LinkGrade;

namespace {

constexpr uint64_t msNanos = 1'000'000;

}  // namespace

Rhythm rhythm(const link::LinkQualityReading& reading) {
    if (reading.route == link::LinkQualityRoute::usb) return {};
    for (const auto& cause : reading.causes) {
        const auto* stalls = std::get_if<LinkCause::PeriodicStalls>(&cause.value);
        if (!stalls) continue;
        // Stalls with unusable numbers are passed over, and the search goes on to later causes
        // before the grade decides.
        if (stalls->intervalMs > 0 && stalls->stallMs > 0 && stalls->stallMs < stalls->intervalMs) {
            return {static_cast<uint64_t>(stalls->intervalMs) * msNanos,
                    static_cast<uint64_t>(stalls->stallMs) * msNanos, 3 * msNanos};
        }
    }
    // The cap of 200 ms keeps the stall shorter than the 300 ms period of a poor link.
    const int p95Ms =
        reading.delayP95Ms && *reading.delayP95Ms > 0 ? std::min(*reading.delayP95Ms, 200) : 0;
    const uint64_t p95 = static_cast<uint64_t>(p95Ms) * msNanos;
    switch (reading.grade) {
    case LinkGrade::excellent: return {0, 0, 1 * msNanos};
    case LinkGrade::good: return {0, 0, 3 * msNanos};
    case LinkGrade::fair:
        return {600 * msNanos, std::max<uint64_t>(p95, 45 * msNanos), 4 * msNanos};
    case LinkGrade::poor:
        return {300 * msNanos, std::max<uint64_t>(p95, 90 * msNanos), 6 * msNanos};
    }
    return {};
}

std::vector<uint64_t> arrivals(const Rhythm& rhythm, uint64_t from, uint64_t to) {
    std::vector<uint64_t> result;
    if (from >= to) return result;
    const uint64_t start = to > maxSpanNanos ? std::max(from, to - maxSpanNanos) : from;
    // Samples due a stall and a jitter before the start may still arrive inside it.
    const uint64_t lead = rhythm.stallNanos + rhythm.jitterNanos;
    uint64_t k = start > lead ? (start - lead) / spacingNanos : 0;
    for (;; ++k) {
        const uint64_t due = k * spacingNanos;
        if (due > to) break;
        // A pseudo-random offset that repeats the same way on every drawing.
        const uint64_t offset = rhythm.jitterNanos == 0 ? 0 : (k * 20'737'779) % rhythm.jitterNanos;
        uint64_t arrival = due + offset;
        if (rhythm.intervalNanos != 0) {
            const uint64_t intoPeriod = due % rhythm.intervalNanos;
            if (intoPeriod < rhythm.stallNanos) {
                // Samples due during a stall arrive together at its end. With a 300 ms period and
                // a 90 ms stall, those due at 304 to 384 ms land just after 390 ms.
                arrival = due - intoPeriod + rhythm.stallNanos + offset / 4;
            }
        }
        if (arrival >= start && arrival <= to) result.push_back(arrival);
        // Leaving here keeps the next due time from overflowing when the end is near the largest
        // integer.
        if (to - due < spacingNanos) break;  // the next due time would pass `to`
    }
    // Samples released by one stall have different offsets, so they can be out of order.
    std::ranges::sort(result);
    return result;
}

}  // namespace vellox::companion::PulseSynth
