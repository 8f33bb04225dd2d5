#pragma once

#include "TabletMapping/MapGeometry.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vellox::mapping {

// The values are the wire bytes of the mapping messages.
enum class MappingMode : uint8_t {
    screen = 0,  // the surface covers an area of the screen
    mouse = 1,   // pen motion moves the pointer relatively
};

// The named regions of a display that the pen may cover.
enum class MapArea : uint8_t {
    whole = 0,
    centreHalf = 1,
    leftHalf = 2,
    rightHalf = 3,
};

enum class MapDisplays : uint8_t {
    main = 0,
    all = 1,
};

inline constexpr std::array<MappingMode, 2> allMappingModes = {MappingMode::screen,
                                                               MappingMode::mouse};
inline constexpr std::array<MapArea, 4> allMapAreas = {MapArea::whole, MapArea::centreHalf,
                                                       MapArea::leftHalf, MapArea::rightHalf};
inline constexpr std::array<MapDisplays, 2> allMapDisplays = {MapDisplays::main, MapDisplays::all};

std::optional<MappingMode> mappingModeFromRaw(uint8_t raw);
std::optional<MapArea> mapAreaFromRaw(uint8_t raw);
std::optional<MapDisplays> mapDisplaysFromRaw(uint8_t raw);

// The fixed unit region of each area.
UnitRegion region(MapArea area);

// Where the iPad wants its surface to land.
struct MappingPlacement {
    MapArea area = MapArea::whole;
    MapDisplays displays = MapDisplays::main;
    bool keepsShape = true;
    bool accelerates = true;

    static const MappingPlacement standard;

    bool operator==(const MappingPlacement&) const = default;
};

inline constexpr MappingPlacement MappingPlacement::standard{MapArea::whole, MapDisplays::main,
                                                             true, true};

}  // namespace vellox::mapping
