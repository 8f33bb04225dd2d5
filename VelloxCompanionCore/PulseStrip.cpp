/*
 * Turns sample arrival times into ticks and a fading flash, and computes the sizes and redraw
 * times a strip needs. The gap between two arrivals becomes a lift from 0 to 1, which the wide
 * strip turns into a height. All times share one nanosecond clock, except the redraw dates, which
 * are in seconds.
 */
#include "VelloxCompanionCore/PulseStrip.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace PulseStrip {

uint64_t window(double width) {
    constexpr uint64_t shortest = 380'000'000;
    if (!std::isfinite(width) || width <= 0) return shortest;
    // The width is capped before the conversion, so a huge one cannot leave the integer's range;
    // 100 points give 1.8 s.
    const auto nanos = static_cast<uint64_t>(std::min(width, 400.0) * 18'000'000.0);
    return std::max(nanos, shortest);
}

double lift(uint64_t gapNanos) {
    // The early return also keeps the unsigned subtraction from wrapping. A 50 ms gap gives (50 -
    // 20) / 60 = 0.5.
    if (gapNanos <= lateNanos || gapNanos >= streamBreakNanos) return 0;
    return std::min(static_cast<double>(gapNanos - lateNanos) / fullLiftNanos, 1.0);
}

PulseFrame frame(std::span<const uint64_t> arrivals, uint64_t now, uint64_t window,
                 uint64_t bucket) {
    bucket = std::max(bucket, bucketNanos);
    const uint64_t start = window > now ? 0 : now - window;

    PulseFrame result;
    std::optional<uint64_t> previous;
    uint64_t lastTickBucket = 0;
    double largestLift = 0;
    std::size_t i = 0;
    while (i < arrivals.size() && arrivals[i] <= now) {
        double instantLift = 0;
        if (previous) {
            // Instants that run backwards are skipped here, because the unsigned gap below would
            // wrap to a huge value.
            while (i < arrivals.size() && arrivals[i] < *previous)
                ++i;
            if (i == arrivals.size() || arrivals[i] > now) break;
            instantLift = lift(arrivals[i] - *previous);
        }
        const uint64_t instant = arrivals[i++];
        const bool first = !previous;
        previous = instant;
        largestLift = std::max(largestLift, instantLift);
        const uint64_t instantBucket = instant / bucket;
        // Buckets are counted from time zero, not from now, so the choice of ticks does not shift
        // as the strip moves.
        if (!first && instantBucket == lastTickBucket && instantLift == 0) continue;
        // Samples before the window are walked too, so the first visible one still gets its true
        // gap and bucket.
        if (instant >= start) result.ticks.push_back({now - instant, largestLift});
        largestLift = 0;
        lastTickBucket = instantBucket;
    }
    if (result.ticks.size() > maxTicks) {
        result.ticks.erase(result.ticks.begin(),
                           result.ticks.end() - static_cast<std::ptrdiff_t>(maxTicks));
    }
    if (previous) {
        const uint64_t sinceLast = now - *previous;
        // 70 ms after the newest sample the flash is at 0.5.
        if (sinceLast < flashNanos) result.flash = 1 - static_cast<double>(sinceLast) / flashNanos;
    }
    return result;
}

PulseFrame still(std::optional<link::LinkGrade> grade, uint64_t window) {
    if (!grade) return PulseFrame::flat();
    constexpr int slots = 12;
    std::vector<int> late;
    if (*grade == link::LinkGrade::fair) late = {7};
    if (*grade == link::LinkGrade::poor) late = {3, 9};
    const double lateLift = *grade == link::LinkGrade::poor ? 1.0 : 0.6;
    const auto isLate = [&](int slot) { return std::ranges::find(late, slot) != late.end(); };

    PulseFrame result;
    for (int slot = 0; slot < slots; ++slot) {
        if (isLate(slot + 1)) continue;  // the silence before a late sample
        // The middle of the slot, oldest first: with a window of 1200, slot 0 has age 1150 and
        // slot 11 has age 50.
        const uint64_t age = window - static_cast<uint64_t>(slot) * (window / slots) - window / 24;
        result.ticks.push_back({age, isLate(slot) ? lateLift : 0.0});
    }
    return result;
}

}  // namespace PulseStrip

namespace PulseWide {

uint64_t bucket(double width) {
    if (!std::isfinite(width) || width <= 0) return PulseStrip::bucketNanos;
    // 300 points give 90 ms per tick; from 675 points on, the 40 ms minimum holds.
    const double nanos = static_cast<double>(windowNanos) * tickSpacing / width;
    return static_cast<uint64_t>(std::clamp(nanos, static_cast<double>(PulseStrip::bucketNanos),
                                            static_cast<double>(windowNanos)));
}

double tickHeight(double lift, double height, double steadyShare, double top) {
    const double base = std::max(height * steadyShare, 2.4);
    // Written as a negated comparison so that NaN also ends at the steady height.
    if (!(lift > 0) || !std::isfinite(lift)) return base;
    // With base 6, top 26 and lift 0.5 the share is 0.55 + 0.225 = 0.775, so the height is 21.5.
    return base +
           (minLateLift + (1 - minLateLift) * std::min(lift, 1.0)) * std::max(top - base, 0.0);
}

}  // namespace PulseWide

namespace PulseCadence {

std::optional<double> Dates::next() {
    if (single && index > 0) return std::nullopt;
    // Multiplying from the start keeps rounding errors from adding up over a long run.
    const double date = start + interval * static_cast<double>(index);
    ++index;
    return date;
}

Dates dates(double from, double fps, bool paused) {
    Dates result;
    result.start = from;
    // An unusable rate keeps the default interval of 1/30 s.
    if (std::isfinite(fps) && fps > 0) result.interval = 1 / std::min(fps, maxFPS);
    result.single = paused;
    return result;
}

}  // namespace PulseCadence

}  // namespace vellox::companion
