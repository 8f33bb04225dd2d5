#pragma once

#include "VelloxLink/LinkQuality.h"

#include <cstdint>
#include <vector>

namespace vellox::companion {

// A made-up arrival rhythm that looks like a given link, so the strip can show a link's grade
// while no pen is drawing: samples every 8 ms with a little jitter, held back in periodic stalls
// on a bad link.
namespace PulseSynth {

inline constexpr uint64_t spacingNanos = 8'000'000;
inline constexpr uint64_t maxSpanNanos = 6'000'000'000;

struct Rhythm {
    uint64_t intervalNanos = 0;  // period of the stalls; 0 for none
    uint64_t stallNanos = 0;
    uint64_t jitterNanos = 0;

    bool operator==(const Rhythm&) const = default;
};

// A detected periodic stall wins; otherwise the grade decides (the cable is steady).
Rhythm rhythm(const link::LinkQualityReading& reading);
// Ascending instants within [from, to], at most the last 6 s of it; empty when from is not
// before to.
std::vector<uint64_t> arrivals(const Rhythm& rhythm, uint64_t from, uint64_t to);

}  // namespace PulseSynth

}  // namespace vellox::companion
