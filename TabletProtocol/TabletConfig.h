#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/DisplayDescriptor.h"
#include "TabletProtocol/PressureCurve.h"
#include "TabletProtocol/TabletMapping.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol {

enum class PointerMode : uint8_t { absolute = 0, relative = 1 };
inline constexpr std::array<PointerMode, 2> allPointerModes = {PointerMode::absolute,
                                                               PointerMode::relative};
std::optional<PointerMode> pointerModeFromRaw(uint8_t raw);

// The pointer gain of relative mode in 1/256 steps: 64...2048, a gain of 0.25...8.
class RelativeGain {
public:
    static constexpr uint16_t allowedRawLower = 64;
    static constexpr uint16_t allowedRawUpper = 2048;

    // Throws WireError valueOutOfRange "relativeGain".
    explicit RelativeGain(uint16_t raw);
    static RelativeGain unity() { return RelativeGain(256); }

    uint16_t raw() const { return raw_; }
    double value() const { return raw_ / 256.0; }

    bool operator==(const RelativeGain&) const = default;

private:
    uint16_t raw_;
};

// How the iPad's surface maps onto a Mac display, sent by the iPad. 41 bytes:
//   0 u32 revision, 4 u32 displayID, 8 i32 region x, y, width, height, 24 u16 surface width,
//   height, 28 aspect, 29 rotation, 30 pointerMode, 31 u16 relativeGain, 33 u16 pressure
//   threshold, fullAt, controlX, controlY
class TabletConfig {
public:
    static constexpr MessageType messageType = MessageType::tabletConfig;

    // Throws valueOutOfRange "revision" for revision 0; the parts are valid by construction.
    TabletConfig(uint32_t revision, uint32_t displayID, PixelRect region, SurfaceSize surface,
                 AspectPolicy aspect, QuarterTurn rotation, PointerMode pointerMode,
                 RelativeGain relativeGain, PressureCurve pressureCurve);

    uint32_t revision() const { return revision_; }
    uint32_t displayID() const { return displayID_; }
    const PixelRect& region() const { return region_; }
    const SurfaceSize& surface() const { return surface_; }
    AspectPolicy aspect() const { return aspect_; }
    QuarterTurn rotation() const { return rotation_; }
    PointerMode pointerMode() const { return pointerMode_; }
    const RelativeGain& relativeGain() const { return relativeGain_; }
    const PressureCurve& pressureCurve() const { return pressureCurve_; }

    // Throws inconsistent "config targets a different display" for another display id, and
    // whatever the mapping throws ("region lies outside the display").
    TabletMapping mapping(const DisplayDescriptor& display) const;

    void encode(WireWriter& writer) const;
    // Checks as it reads; the zero revision is found last.
    static TabletConfig decode(WireReader& reader);

    bool operator==(const TabletConfig&) const = default;

private:
    uint32_t revision_;
    uint32_t displayID_;
    PixelRect region_;
    SurfaceSize surface_;
    AspectPolicy aspect_;
    QuarterTurn rotation_;
    PointerMode pointerMode_;
    RelativeGain relativeGain_;
    PressureCurve pressureCurve_;
};

}  // namespace vellox::protocol
