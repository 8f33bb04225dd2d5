#pragma once

#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/ScreenPoint.h"

#include <cstdint>

namespace vellox::probe {

// A position in tablet units, 0 ... extent on each axis.
struct TabletPoint {
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(const TabletPoint&) const = default;
};

// The tablet coordinate space: 0 ... extent on each axis.
class TabletSpace {
public:
    // An extent below 1 is stored as 1.
    constexpr explicit TabletSpace(int32_t extent) : extent_(extent < 1 ? 1 : extent) {}

    static const TabletSpace standard;  // extent 32767

    int32_t extent() const { return extent_; }

    // A unit value in tablet units: negative or non-finite values (positive infinity too) count
    // as 0, values above 1 as 1; the product is rounded half away from zero.
    static int32_t scale(int32_t extent, double unit);
    int32_t scale(double unit) const { return scale(extent_, unit); }

    // The location's offset within the rectangle, in tablet units.
    TabletPoint tabletPoint(ScreenPoint location, const DisplayRect& rect) const;

    bool operator==(const TabletSpace&) const = default;

private:
    int32_t extent_;
};

inline constexpr TabletSpace TabletSpace::standard{0x7FFF};

}  // namespace vellox::probe
