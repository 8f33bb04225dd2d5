/*
 * Turns a series of rates into the vertices of a polyline, oldest first, that spans the full width
 * however few rates there are.
 */
#include "CompanionUI/Presentation/Sparkline.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion::Sparkline {

std::vector<Point> points(std::span<const double> values, double minX, double minY, double width,
                          double height) {
    double maxY = minY + height;
    if (values.size() > capacity) values = values.last(capacity);
    double largest = 0;
    bool any = false;
    for (double v : values) {
        // NaN and infinity are skipped so that they cannot set the scale.
        if (std::isfinite(v) && (!any || v > largest)) largest = v, any = true;
    }
    if (values.size() < 2 || !(largest > 0)) return {{minX, maxY - 1}, {minX + width, maxY - 1}};

    double scale = largest > 10 ? largest : 10;
    std::vector<Point> line;
    line.reserve(capacity);
    std::size_t padding = capacity - values.size();
    for (std::size_t i = 0; i < capacity; ++i) {
        double v = i < padding ? 0 : values[i - padding];
        if (!std::isfinite(v) || v < 0) v = 0;
        double x = minX + static_cast<double>(i) * width / static_cast<double>(capacity - 1);
        // With height 23 and scale 10, a rate of 5 lies 11 above the bottom edge: 1 plus half of
        // 20.
        double y = maxY - 1 - (height - 3) * std::min(v / scale, 1.0);
        line.push_back({x, y});
    }
    return line;
}

}  // namespace vellox::companion::Sparkline
