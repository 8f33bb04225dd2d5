/*
 * Fills in mapping settings from explicit values or from a placement. apply() branches on the mode
 * already set and leaves gain and surface alone, so set the mode first.
 */
#include "TabletMapping/MappingSettings.h"

namespace vellox::mapping {

MappingSettings::MappingSettings(MappingMode mode, double gain, std::optional<MapSize> surface,
                                 UnitRegion region, std::optional<MapRect> bounds, bool keepsShape,
                                 bool accelerates)
    : mode(mode), surface(surface), region(region), bounds(bounds), keepsShape(keepsShape),
      accelerates(accelerates), gain_(MouseGain::clamp(gain)) {}

void MappingSettings::apply(const MappingPlacement& placement, std::optional<MapRect> allBounds) {
    if (mode == MappingMode::mouse) {
        region = UnitRegion::whole;
        bounds = std::nullopt;
    } else {
        region = mapping::region(placement.area);
        // Also empty when all displays are wanted but allBounds is absent; the mapper then uses
        // its own display.
        bounds = placement.displays == MapDisplays::all ? allBounds : std::nullopt;
    }
    keepsShape = placement.keepsShape;
    accelerates = placement.accelerates;
}

}  // namespace vellox::mapping
