/*
 * Converts between surface points and pixels of a display region. The constructor derives the
 * active area in the turned surface's axes, and both directions work on it. That is why map turns
 * the point before scaling it, and surfacePoint scales first and undoes the turn last. Pixels are
 * found in integer arithmetic; floating point enters only for the global position.
 */
#include "TabletProtocol/TabletMapping.h"

#include "TabletProtocol/WireError.h"

#include <algorithm>

namespace vellox::protocol {

namespace {

ActiveArea activeAreaFor(SurfaceSize surface, const PixelRect& region, AspectPolicy aspect,
                         QuarterTurn rotation) {
    ActiveArea area;
    if (aspect == AspectPolicy::stretch) return area;
    // The surface's sides as the display sees them after turning.
    const uint64_t ew = swapsAxes(rotation) ? surface.height() : surface.width();
    const uint64_t eh = swapsAxes(rotation) ? surface.width() : surface.height();
    // Cross-multiplying compares the two shapes without division. A 1600 by 1000 region and a 2000
    // by 1000 turned surface give 1,600,000 < 2,000,000, so the band takes 0.8 of the width. Equal
    // products keep the default area.
    const uint64_t a = static_cast<uint64_t>(region.width()) * eh;
    const uint64_t b = static_cast<uint64_t>(region.height()) * ew;
    if (a < b) {
        // The region is narrower than the turned surface: a centred band of x.
        const uint32_t w = unitFraction(a, b);
        area.x0 = (unitMax - w) / 2;
        area.x1 = area.x0 + w;
    } else if (b < a) {
        const uint32_t w = unitFraction(b, a);
        area.y0 = (unitMax - w) / 2;
        area.y1 = area.y0 + w;
    }
    return area;
}

// The pixel offset of a unit coordinate in lo...hi across count pixels: lo lands on the first
// pixel and hi on the last, rounded to nearest with halves up.
int32_t pixelOffset(uint32_t value, uint32_t lo, uint32_t hi, int32_t count) {
    // hi must be above lo, as the span is a divisor below.
    const uint64_t span = uint64_t{hi} - lo;
    const uint64_t offset = uint64_t{std::clamp(value, lo, hi)} - lo;
    // With lo 0, hi 100 and 5 pixels, 12 gives 196 / 200 = 0 and 13 gives 204 / 200 = 1. The sum
    // fits in 64 bits even for the largest count.
    return static_cast<int32_t>((2 * offset * static_cast<uint64_t>(count - 1) + span) /
                                (2 * span));
}

uint32_t unitOffset(uint32_t pixel, uint32_t lo, uint32_t hi, int32_t count) {
    const uint64_t span = uint64_t{hi} - lo;
    // A single pixel would make the divisor below zero, so it takes the middle of the span.
    if (count < 2) return static_cast<uint32_t>(lo + span / 2);
    const uint64_t last = static_cast<uint64_t>(count - 1);
    // Reverses pixelOffset: with lo 0, hi 100 and 5 pixels, pixel 2 gives 404 / 8 = 50.
    return static_cast<uint32_t>(lo + (uint64_t{pixel} * span * 2 + last) / (2 * last));
}

}  // namespace

TabletMapping::TabletMapping(SurfaceSize surface, DisplayDescriptor display, PixelRect region,
                             AspectPolicy aspect, QuarterTurn rotation)
    : display_(std::move(display)), region_(region), rotation_(rotation), aspect_(aspect) {
    if (!display_.contains(region_))
        throw WireError(WireError::Inconsistent{"region lies outside the display"});
    activeArea_ = activeAreaFor(surface, region_, aspect_, rotation_);
}

MappedPoint TabletMapping::map(SurfacePoint point) const {
    const SurfacePoint turned = point.rotated(rotation_);
    const uint32_t rx = turned.x.raw;
    const uint32_t ry = turned.y.raw;
    const ActiveArea& a = activeArea_;

    MappedPoint mapped;
    mapped.pixelX = region_.x() + pixelOffset(rx, a.x0, a.x1, region_.width());
    mapped.pixelY = region_.y() + pixelOffset(ry, a.y0, a.y1, region_.height());
    // The pixel is already clamped, so only this flag tells that the point lay outside; the edges
    // count as inside.
    mapped.insideActiveArea = a.x0 <= rx && rx <= a.x1 && a.y0 <= ry && ry <= a.y1;
    // Starts from the rounded pixel, so points on one pixel share a position. Pixel 1000 on a
    // display 2880 pixels and 1440 points wide gives 500 plus the origin.
    mapped.globalX =
        static_cast<double>(mapped.pixelX) * display_.widthPoints() / display_.pixelWidth() +
        display_.originX();
    mapped.globalY =
        static_cast<double>(mapped.pixelY) * display_.heightPoints() / display_.pixelHeight() +
        display_.originY();
    return mapped;
}

SurfacePoint TabletMapping::surfacePoint(uint32_t x, uint32_t y) const {
    if (x >= static_cast<uint32_t>(region_.width()) || y >= static_cast<uint32_t>(region_.height()))
        throw WireError(WireError::ValueOutOfRange{"regionPixel"});
    const ActiveArea& a = activeArea_;
    const UnitValue32 ux{unitOffset(x, a.x0, a.x1, region_.width())};
    const UnitValue32 uy{unitOffset(y, a.y0, a.y1, region_.height())};
    // Undo the rotation.
    return SurfacePoint(ux, uy).rotated(inverse(rotation_));
}

}  // namespace vellox::protocol
