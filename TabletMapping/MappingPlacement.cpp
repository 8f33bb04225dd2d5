/*
 * Turns raw bytes into mapping choices, refusing values that name none, and gives each area its
 * unit region.
 */
#include "TabletMapping/MappingPlacement.h"

namespace vellox::mapping {

std::optional<MappingMode> mappingModeFromRaw(uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<MappingMode>(raw);
}

std::optional<MapArea> mapAreaFromRaw(uint8_t raw) {
    // The limit is the last enumerator's value, so a new area must raise it too.
    if (raw > 3) return std::nullopt;
    return static_cast<MapArea>(raw);
}

std::optional<MapDisplays> mapDisplaysFromRaw(uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<MapDisplays>(raw);
}

UnitRegion region(MapArea area) {
    switch (area) {
    case MapArea::whole: return UnitRegion::whole;
    case MapArea::centreHalf: return {0.25, 0.25, 0.5, 0.5};
    case MapArea::leftHalf: return {0, 0, 0.5, 1};
    case MapArea::rightHalf: return {0.5, 0, 0.5, 1};
    }
    // Reached when the enum holds a value outside its named ones.
    return UnitRegion::whole;
}

}  // namespace vellox::mapping
