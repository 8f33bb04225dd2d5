#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace vellox::diagnostics {

// The element at 1-based rank ceil(p * n), clamped to 1...n, of an ascending list; nothing for
// an empty one. With p = 0.5 an even count gives the lower of the two middle values. Every
// percentile of the diagnostics goes through here so they all agree.
template <typename T>
std::optional<T> nearestRankPercentile(const std::vector<T>& sorted, double fraction) {
    if (sorted.empty()) return std::nullopt;
    double count = static_cast<double>(sorted.size());
    double rank = std::ceil(fraction * count);
    // Written so that a fraction that is not a number lands on the first rank.
    if (!(rank >= 1)) rank = 1;
    if (rank > count) rank = count;
    return sorted[static_cast<std::size_t>(rank) - 1];
}

}  // namespace vellox::diagnostics
