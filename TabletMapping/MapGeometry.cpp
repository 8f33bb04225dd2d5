/*
 * Holds the basic arithmetic for points, rectangles and unit regions. The checked() makers refuse
 * bad numbers with an empty result, while the clamping and fitting functions always return
 * something usable for a sound rectangle. Fitting a rectangle to a shape first finds a unit region
 * from the two aspect ratios and then places it on the rectangle.
 */
#include "TabletMapping/MapGeometry.h"

#include <algorithm>
#include <cmath>

namespace vellox::mapping {

namespace {

double clampAxis(double value, double origin, double size) {
    // NaN would slip through min and max unpredictably, so it is handled first. For origin 0 and
    // size 1920 the highest result is 1919.
    if (!std::isfinite(value)) return origin;
    // The upper bound is the last whole point inside, never the far edge itself.
    if (size - 1 >= 0) return std::min(std::max(value, origin), origin + size - 1);
    return origin;
}

bool isPositiveFinite(double value) {
    return std::isfinite(value) && value > 0;
}

}  // namespace

bool MapPoint::isFinite() const {
    return std::isfinite(x) && std::isfinite(y);
}

std::optional<MapSize> MapSize::checked(double width, double height) {
    if (!isPositiveFinite(width) || !isPositiveFinite(height)) return std::nullopt;
    return MapSize{width, height};
}

std::optional<MapRect> MapRect::checked(double x, double y, double width, double height) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    if (!isPositiveFinite(width) || !isPositiveFinite(height)) return std::nullopt;
    return MapRect{x, y, width, height};
}

MapPoint MapRect::centre() const {
    return {x + width * 0.5, y + height * 0.5};
}

MapPoint MapRect::point(MapPoint unit) const {
    return {x + unit.x * width, y + unit.y * height};
}

MapPoint MapRect::clamp(MapPoint point) const {
    return {clampAxis(point.x, x, width), clampAxis(point.y, y, height)};
}

MapRect MapRect::fitted(MapSize target) const {
    MapRect candidate = AspectFit::fit(size(), target).placed(*this);
    // Tiny sides can underflow to 0 and huge ones overflow when placed, so the result is tested
    // again.
    if (std::isfinite(candidate.x) && std::isfinite(candidate.y) &&
        isPositiveFinite(candidate.width) && isPositiveFinite(candidate.height)) {
        return candidate;
    }
    return *this;
}

std::optional<UnitRegion> UnitRegion::checked(double x, double y, double width, double height) {
    // Edges computed in floating point may overshoot 1 by a hair.
    constexpr double edgeTolerance = 1.000000001;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
        return std::nullopt;
    }
    if (x < 0 || y < 0 || width < minimumSide || height < minimumSide) return std::nullopt;
    // The tolerance accepts a sum just past 1, and the stored side is then cut to 1 - x or 1 - y.
    if (x + width > edgeTolerance || y + height > edgeTolerance) return std::nullopt;
    return UnitRegion{x, y, std::min(width, 1 - x), std::min(height, 1 - y)};
}

MapRect UnitRegion::placed(const MapRect& rect) const {
    return {rect.x + x * rect.width, rect.y + y * rect.height, width * rect.width,
            height * rect.height};
}

double MouseGain::clamp(double gain) {
    // NaN fails both comparisons below and would be returned as it is.
    if (!std::isfinite(gain)) return standard;
    if (gain <= minimum) return minimum;
    if (gain > maximum) return maximum;
    return gain;
}

UnitRegion AspectFit::fit(MapSize source, MapSize target) {
    // A 16:9 source and a 4:3 target give 0.75: the full height is kept, with width 0.75 and a
    // margin of 0.125 on each side. A NaN ratio takes the other branch, fails its check and ends
    // at the whole square.
    double r = (target.width / target.height) / (source.width / source.height);
    if (r < 1) {
        // The target is relatively narrower: use a centred vertical band of the source.
        double margin = (1 - r) * 0.5;
        if (std::isfinite(margin) && isPositiveFinite(r)) return {margin, 0, r, 1};
    } else {
        double share = 1 / r;
        double margin = (1 - share) * 0.5;
        if (std::isfinite(margin) && isPositiveFinite(share)) return {0, margin, 1, share};
    }
    return UnitRegion::whole;
}

}  // namespace vellox::mapping
