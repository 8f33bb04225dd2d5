#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vellox::companion {

// The menu panel's pen-activity line: the last 40 rates, newest at the right edge, scaled to at
// least 10, as an open polyline in a frame (y grows downwards).
namespace Sparkline {

inline constexpr std::size_t capacity = 40;

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// With fewer than 2 values, or none above 0, a flat line 1 above the bottom edge. Otherwise 40
// points: zeros in front of a short series, and only the last 40 of a longer one (so nothing is
// drawn beyond the right edge). The top of the scale sits 2 below the top edge, 0 lies 1 above the
// bottom.
std::vector<Point> points(std::span<const double> values, double minX, double minY, double width,
                          double height);

}  // namespace Sparkline

}  // namespace vellox::companion
