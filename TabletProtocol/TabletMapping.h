#pragma once

#include <cstdint>

#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/DisplayDescriptor.h"

namespace vellox::protocol {

// Joins the surface to a pixel region of one display, through a quarter-turn rotation and an
// aspect policy. The active area is derived here and never set directly: with fit it is the
// largest centred part of the turned surface with the region's shape; with stretch, all of it.
class TabletMapping {
public:
    // Throws inconsistent "region lies outside the display".
    TabletMapping(SurfaceSize surface, DisplayDescriptor display, PixelRect region,
                  AspectPolicy aspect, QuarterTurn rotation);

    const DisplayDescriptor& display() const { return display_; }
    const PixelRect& region() const { return region_; }
    QuarterTurn rotation() const { return rotation_; }
    AspectPolicy aspect() const { return aspect_; }
    const ActiveArea& activeArea() const { return activeArea_; }

    // Never fails: a point outside the active area lands on its nearest edge.
    MappedPoint map(SurfacePoint point) const;
    // The surface point of a pixel offset inside the region; throws valueOutOfRange
    // "regionPixel" when x >= region width or y >= region height.
    SurfacePoint surfacePoint(uint32_t x, uint32_t y) const;

    bool operator==(const TabletMapping&) const = default;

private:
    DisplayDescriptor display_;
    PixelRect region_;
    QuarterTurn rotation_;
    AspectPolicy aspect_;
    ActiveArea activeArea_;
};

}  // namespace vellox::protocol
