#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Integer helpers for the quality and rate policies: picture sizes and bitrates never come near
// the 64-bit limits, but a caller's nonsense must clamp rather than wrap.
namespace vellox::display::saturating {

constexpr int64_t mul(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max()
                              : std::numeric_limits<int64_t>::min();
}

constexpr int64_t add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Toward zero, as an integer conversion does; NaN gives 0.
inline int64_t truncate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace vellox::display::saturating
