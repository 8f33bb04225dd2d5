#pragma once

#include "TabletMapping/MapGeometry.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The small picture of the displays on the mapping page: the displays' frames scaled and centred
// into the picture, and the part of the picture the pen's mapped area covers.
namespace vellox::companion::DisplayArrangement {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

// One display as the desktop places it: global coordinates, y growing upwards.
struct Display {
    std::string name;
    Rect frame;
    bool isMain = false;

    bool operator==(const Display&) const = default;
};

// One display in the picture: y grows downwards, so a display higher on the desk is higher in
// the picture.
struct Placed {
    std::string name;
    Rect rect;
    bool isMain = false;

    bool operator==(const Placed&) const = default;
};

inline constexpr std::size_t maxDisplays = 16;

// Displays with a frame that is not finite or has no area are left out, and only the first 16
// that remain are drawn. Empty when nothing remains or the picture has no room inside padding.
std::vector<Placed> fit(std::span<const Display> displays, double width, double height,
                        double padding);

// The unit region placed into the union of all displays, or into the main display (the first
// one when none is marked main); nothing without displays.
std::optional<Rect> mappedRect(std::span<const Placed> placed, bool allDisplays,
                               const mapping::UnitRegion& area);

}  // namespace vellox::companion::DisplayArrangement
