#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellox::probe {

// What the tablet announces it can report; the values are capability-mask bits.
enum class TabletCapability : uint32_t {
    deviceID = 1,
    absoluteX = 2,
    absoluteY = 4,
    buttons = 64,
    tiltX = 128,
    tiltY = 256,
    pressure = 1024,
    rotation = 8192,
};

inline constexpr std::array<TabletCapability, 8> allTabletCapabilities = {
    TabletCapability::deviceID, TabletCapability::absoluteX, TabletCapability::absoluteY,
    TabletCapability::buttons,  TabletCapability::tiltX,     TabletCapability::tiltY,
    TabletCapability::pressure, TabletCapability::rotation,
};

// The mask announced in every proximity event: every capability.
inline constexpr uint32_t tabletCapabilityMask = [] {
    uint32_t sum = 0;
    for (TabletCapability capability : allTabletCapabilities) {
        sum += static_cast<uint32_t>(capability);
    }
    return sum;
}();

// Who the tablet says it is in proximity and point events.
struct TabletIdentity {
    uint16_t vendorID = 0;
    uint16_t tabletID = 0;
    uint16_t pointerID = 1;
    uint16_t deviceID = 0x5650;
    uint16_t systemTabletID = 1;
    uint16_t vendorPointerType = 0;
    uint32_t pointerSerialNumber = 1;
    uint64_t uniqueID = 0x56454C4C4F58;

    // The identity every tablet event of the program carries.
    static const TabletIdentity standard;

    bool operator==(const TabletIdentity&) const = default;
};

inline constexpr TabletIdentity TabletIdentity::standard{};

// Whether pen events carry the tablet fields (and proximity is posted) or are plain mouse events.
enum class ProbeOutputMode : uint8_t {
    tablet,      // "tablet"
    plainMouse,  // "plainMouse"
};

// How proximity is posted: as its own tablet-proximity event, or as a mouse-moved event with the
// tablet-proximity subtype.
enum class ProximityStyle : uint8_t {
    tabletProximityEvent,  // "tabletProximityEvent"
    mouseSubtype,          // "mouseSubtype"
};

std::string_view rawValue(ProbeOutputMode mode);
std::optional<ProbeOutputMode> probeOutputModeFromRaw(std::string_view raw);
std::string_view rawValue(ProximityStyle style);
std::optional<ProximityStyle> proximityStyleFromRaw(std::string_view raw);

}  // namespace vellox::probe
