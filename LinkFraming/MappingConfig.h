#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "LinkFraming/LinkMagic.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingPlacement.h"
#include "TabletMapping/MappingSettings.h"

namespace vellox::framing {

// The iPad tells the Mac how to map its pen: screen or mouse mode, the mouse gain, the size of
// its drawing surface and (from version 2) where on the Mac's screens the surface lands.
// Values are always in range and hold single-precision numbers, so a value, its encoding and the
// decoding of that compare equal.
class MappingConfig {
public:
    static constexpr uint32_t magic = LinkMagics::mappingConfig;
    static constexpr uint8_t versionWithoutPlacement = 1;
    static constexpr std::size_t bytesWithoutPlacement = 20;
    static constexpr uint8_t versionWithPlacement = 2;
    static constexpr std::size_t bytesWithPlacement = 24;
    static constexpr double minSurfaceSide = 64;
    static constexpr double maxSurfaceSide = 8192;

    // Nothing unless both surface sides lie within 64...8192. The gain is normalised (not finite:
    // 1; held within 0.25...3); gain and sides are rounded to single precision.
    static std::optional<MappingConfig> make(mapping::MappingMode mode, double gain,
                                             mapping::MapSize surface,
                                             std::optional<mapping::MappingPlacement> placement);

    mapping::MappingMode mode() const { return mode_; }
    double gain() const { return gain_; }
    const mapping::MapSize& surface() const { return surface_; }
    const std::optional<mapping::MappingPlacement>& placement() const { return placement_; }

    // A copy with another placement (or none); a config whose surface is out of range is
    // returned unchanged.
    MappingConfig replacingPlacement(std::optional<mapping::MappingPlacement> placement) const;

    // Mode, gain and surface over the whole region with both flags on; the placement is applied
    // separately by the owner.
    mapping::MappingSettings settings() const;

    // Version 1 without a placement, version 2 with one.
    std::vector<uint8_t> encode() const;
    // What the iPad sends: with a placement the version-2 message, then the same config as
    // version 1 for Macs that only read that.
    std::vector<std::vector<uint8_t>> messages() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    // Refuses (never clamps) a gain or surface out of range.
    static std::optional<MappingConfig> decode(std::span<const uint8_t> bytes);

    bool operator==(const MappingConfig&) const = default;

private:
    MappingConfig(mapping::MappingMode mode, double gain, mapping::MapSize surface,
                  std::optional<mapping::MappingPlacement> placement)
        : mode_(mode), gain_(gain), surface_(surface), placement_(placement) {}

    mapping::MappingMode mode_;
    double gain_;
    mapping::MapSize surface_;
    std::optional<mapping::MappingPlacement> placement_;
};

// The Mac answers with the mode in force (or about to be), whether a change waits for the pen to
// become neutral, and the size in screen points of the area the surface maps onto.
class MappingTarget {
public:
    static constexpr uint32_t magic = LinkMagics::mappingTarget;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t byteCount = 16;
    static constexpr double minTargetSide = 1;
    static constexpr double maxTargetSide = 65536;

    // Nothing unless both sides lie within 1...65536; sides are rounded to single precision.
    static std::optional<MappingTarget> make(mapping::MappingMode mode, bool pending, double width,
                                             double height);

    mapping::MappingMode mode() const { return mode_; }
    bool pending() const { return pending_; }
    const mapping::MapSize& target() const { return target_; }

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<MappingTarget> decode(std::span<const uint8_t> bytes);

    bool operator==(const MappingTarget&) const = default;

private:
    MappingTarget(mapping::MappingMode mode, bool pending, mapping::MapSize target)
        : mode_(mode), pending_(pending), target_(target) {}

    mapping::MappingMode mode_;
    bool pending_;
    mapping::MapSize target_;
};

}  // namespace vellox::framing
