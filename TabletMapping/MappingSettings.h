#pragma once

#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingPlacement.h"

#include <optional>

namespace vellox::mapping {

// How a PenMapper places the pen: mode, gain, the iPad's surface size, the covered region of the
// target rectangle, the target itself, and the two flags. The gain is held within the
// MouseGain range on construction and on every assignment.
class MappingSettings {
public:
    MappingMode mode = MappingMode::screen;
    std::optional<MapSize> surface;  // surface points; absent until the iPad reports it
    UnitRegion region = UnitRegion::whole;
    std::optional<MapRect> bounds;  // absent: the mapper's display rectangle
    bool keepsShape = true;         // screen mode keeps the surface's aspect ratio
    bool accelerates = true;        // mouse mode applies the speed boost

    // The standard settings: screen mode, gain 1, no surface, the whole region, no bounds, both
    // flags on.
    MappingSettings() = default;
    MappingSettings(MappingMode mode, double gain, std::optional<MapSize> surface,
                    UnitRegion region, std::optional<MapRect> bounds, bool keepsShape,
                    bool accelerates);

    static MappingSettings standard() { return {}; }

    double gain() const { return gain_; }
    void setGain(double gain) { gain_ = MouseGain::clamp(gain); }

    // Takes the iPad's placement: mouse mode always covers the whole display rectangle; screen
    // mode covers the placement's area of the main display, or of all displays when the
    // all-displays rectangle is known.
    void apply(const MappingPlacement& placement, std::optional<MapRect> allBounds);

    bool operator==(const MappingSettings&) const = default;

private:
    double gain_ = MouseGain::standard;
};

}  // namespace vellox::mapping
