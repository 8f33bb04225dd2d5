#pragma once

#include "TabletMapping/MapGeometry.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vellox::mapping {

// One active display of the desktop, in global display points.
struct MacDisplay {
    uint32_t id = 0;  // the display server's id for it
    MapRect frame;
    bool isMain = false;

    // At most this many displays are looked at; any further ones are ignored.
    static constexpr std::size_t maxConsidered = 32;

    // The rectangle spanning the first maxConsidered frames, or nothing for an empty list or a
    // degenerate union.
    static std::optional<MapRect> unionBounds(std::span<const MacDisplay> displays);

    bool operator==(const MacDisplay&) const = default;
};

// Which display a request lands on.
namespace DisplayChoice {

struct Resolved {
    MacDisplay display;
    bool fellBack = false;  // an id was requested and no display has it

    bool operator==(const Resolved&) const = default;
};

// The requested display when present; otherwise the main display, else the one at the origin,
// else the one with the smallest id. Nothing without displays.
std::optional<Resolved> resolve(std::optional<uint32_t> requested,
                                std::span<const MacDisplay> displays);

// The region placed on the resolved display's frame.
std::optional<MapRect> frame(const UnitRegion& region, std::optional<uint32_t> requested,
                             std::span<const MacDisplay> displays);

}  // namespace DisplayChoice

}  // namespace vellox::mapping
