#pragma once

#include "PenInputCore/ScreenPoint.h"
#include "TabletMapping/MapGeometry.h"

namespace vellox::probe {

// A display or drawing rectangle in global display points: finite, with both sides greater than
// 0, checked when built.
class DisplayRect {
public:
    // Throws protocol::ProtocolValidationError ("rect.x", "rect.y", "rect.width",
    // "rect.height") for a non-finite number, then ProbeError::outOfRange
    // "rect size must be positive".
    DisplayRect(double x, double y, double width, double height);

    double x() const { return x_; }
    double y() const { return y_; }
    double width() const { return width_; }
    double height() const { return height_; }

    // True when the other rectangle lies wholly inside this one, edges included.
    bool contains(const DisplayRect& inner) const;

    // The drawing area of a test stroke: margin (0...0.45) of each side taken off every edge.
    // Throws like the constructor, or ProbeError::outOfRange for a margin outside the range.
    DisplayRect inset(double margin) const;

    mapping::MapRect mapRect() const;

    // Holds the point within x ... x + width - 1 and y ... y + height - 1, so the right and bottom
    // edges are never reached; a side shorter than one point, or a non-finite coordinate, gives
    // the origin on that axis.
    ScreenPoint clamp(ScreenPoint point) const;

    bool operator==(const DisplayRect&) const = default;

private:
    double x_;
    double y_;
    double width_;
    double height_;
};

}  // namespace vellox::probe
