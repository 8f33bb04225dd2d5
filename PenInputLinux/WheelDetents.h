#pragma once

#include <algorithm>
#include <cstdint>

namespace vellox::probe {

// Scroll pixels in wheel terms: 120 high-resolution units make one detent, and one detent is
// pixelsPerDetent pixels. Both backends scroll the same distance for the same step.
struct WheelDetents {
    static constexpr int32_t unitsPerDetent = 120;
    static constexpr int32_t pixelsPerDetent = 40;

    // High-resolution units of a pixel delta, saturated to 32 bits.
    static int32_t units(int32_t pixels) {
        int64_t value = int64_t{pixels} * unitsPerDetent / pixelsPerDetent;
        return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    }

    // Whole detents of the running sum with these units added, keeping the rest for the next
    // step; a change of direction drops what was kept.
    int32_t take(int32_t units) {
        if ((remainder > 0 && units < 0) || (remainder < 0 && units > 0)) remainder = 0;
        int64_t sum = int64_t{remainder} + units;
        int64_t detents = sum / unitsPerDetent;
        remainder = static_cast<int32_t>(sum - detents * unitsPerDetent);
        return static_cast<int32_t>(detents);
    }

    int32_t remainder = 0;
};

}  // namespace vellox::probe
