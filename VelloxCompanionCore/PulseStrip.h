#pragma once

#include "VelloxLink/LinkQuality.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::companion {

// One tick of the pulse strip: how long ago the sample came and how late it was.
struct PulseTick {
    uint64_t age = 0;  // nanoseconds before now
    double lift = 0;   // 0...1

    bool operator==(const PulseTick&) const = default;
};

struct PulseFrame {
    std::vector<PulseTick> ticks;  // oldest first
    double flash = 0;              // 0...1: how fresh the newest sample is

    static PulseFrame flat() { return {}; }

    bool operator==(const PulseFrame&) const = default;
};

// The live strip of the pen link: on-time samples that share a bucket draw one tick; a late
// sample draws its own tick, lifted by how long the silence before it lasted.
namespace PulseStrip {

inline constexpr uint64_t bucketNanos = 40'000'000;        // the smallest bucket
inline constexpr uint64_t lateNanos = 20'000'000;          // a longer gap lifts a tick
inline constexpr uint64_t fullLiftNanos = 60'000'000;      // ... fully this much later
inline constexpr uint64_t streamBreakNanos = 250'000'000;  // a break, not a late sample
inline constexpr uint64_t flashNanos = 140'000'000;        // the flash fades over this
inline constexpr std::size_t maxTicks = 96;

// The time the strip shows: 18 ms per point, between 0.38 s and 7.2 s.
uint64_t window(double width);
double lift(uint64_t gapNanos);
// Arrival instants oldest first; the walk stops at the first one later than now, and an instant
// earlier than its predecessor is skipped.
PulseFrame frame(std::span<const uint64_t> arrivals, uint64_t now, uint64_t window,
                 uint64_t bucket);
// A still strip that shows a grade's typical rhythm; flat without a grade.
PulseFrame still(std::optional<link::LinkGrade> grade, uint64_t window);

}  // namespace PulseStrip

// The wide strip: one tick per 6 points over 4.5 s, late ticks drawn at least 55% up.
namespace PulseWide {

inline constexpr uint64_t windowNanos = 4'500'000'000;
inline constexpr double height = 30;
inline constexpr double tickSpacing = 6;
inline constexpr double minLateLift = 0.55;

uint64_t bucket(double width);
double tickHeight(double lift, double height, double steadyShare, double top);

}  // namespace PulseWide

// When the strip is drawn again: at most 30 times a second, once only while paused. Dates are
// seconds on the caller's clock.
namespace PulseCadence {

inline constexpr double maxFPS = 30;

struct Dates {
    double start = 0;
    double interval = 1 / maxFPS;
    bool single = false;
    int64_t index = 0;  // dates already produced

    // The next date; a single sequence ends after its first.
    std::optional<double> next();

    bool operator==(const Dates&) const = default;
};

Dates dates(double from, double fps, bool paused);

}  // namespace PulseCadence

}  // namespace vellox::companion
