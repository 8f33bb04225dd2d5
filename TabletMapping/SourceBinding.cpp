/*
 * Maps unit points on a streamed source to desktop points and video pixels, and remembers which
 * source is bound so that points from another generation are refused.
 */
#include "TabletMapping/SourceBinding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellox::mapping {

namespace {

int32_t pixelAxis(double unit, double side) {
    if (!std::isfinite(unit)) return 0;
    // The last pixel is side - 1: on a side of 1920, unit 1 floors to 1920 and is held at 1919.
    double v = std::min(std::max(std::floor(unit * side), 0.0), side - 1);
    // A checked source keeps this within 0...16383; anything else must not overflow the cast.
    if (!(v >= 0)) return 0;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

}  // namespace

MapPoint SourceMapping::point(MapPoint unit, const VideoSource& in) {
    return in.frame.clamp(in.frame.point(unit));
}

PixelPoint SourceMapping::pixel(MapPoint unit, const VideoSource& in) {
    return {pixelAxis(unit.x, in.pixels.width), pixelAxis(unit.y, in.pixels.height)};
}

bool SourceBinding::bind(const std::optional<VideoSource>& next) {
    // A new frame or pixel size under the same id and generation is stored but does not count as a
    // replacement.
    bool replaced =
        source && (!next || next->id != source->id || next->generation != source->generation);
    source = next;
    return replaced;
}

std::optional<MapPoint> SourceBinding::point(uint32_t generation, double x, double y) const {
    // Checked before mapping, because an older stream's points belong to a picture that may have
    // had another frame.
    if (!source || source->generation != generation) return std::nullopt;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return SourceMapping::point({x, y}, *source);
}

}  // namespace vellox::mapping
