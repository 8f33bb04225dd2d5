/*
 * Builds mapping messages and turns them into bytes and back. make rounds its values to single
 * precision, the precision in which the wire carries them; decode takes a peer's bytes and rejects
 * bad fields. A config has two layouts, 20 bytes without a placement and 24 with one, told apart
 * by the version byte. The field offsets in encode and decode must stay in step.
 */
#include "LinkFraming/MappingConfig.h"

#include <cmath>

#include "LinkFraming/LinkBytes.h"
#include "TabletProtocol/SinglePrecision.h"

namespace vellox::framing {

using mapping::MappingMode;
using mapping::MappingPlacement;
using mapping::MapSize;

namespace {

// Rounds through single precision; only called with values known to be in float range.
double single(double value) {
    return protocol::roundToSingle(value);
}

bool within(double value, double lower, double upper) {
    // Both bounds are included. NaN fails the comparisons, so it counts as out of range.
    return value >= lower && value <= upper;
}

bool surfaceInRange(const MapSize& surface) {
    return within(surface.width, MappingConfig::minSurfaceSide, MappingConfig::maxSurfaceSide) &&
           within(surface.height, MappingConfig::minSurfaceSide, MappingConfig::maxSurfaceSide);
}

double normalisedGain(double gain) {
    // Tested first, so that infinity becomes the standard gain and not the maximum. NaN would
    // otherwise slip past both comparisons and be kept.
    if (!std::isfinite(gain)) return single(mapping::MouseGain::standard);
    if (gain <= mapping::MouseGain::minimum) return single(mapping::MouseGain::minimum);
    if (gain > mapping::MouseGain::maximum) return single(mapping::MouseGain::maximum);
    return single(gain);
}

MapSize singleSize(const MapSize& size) {
    return {single(size.width), single(size.height)};
}

}  // namespace

std::optional<MappingConfig> MappingConfig::make(MappingMode mode, double gain, MapSize surface,
                                                 std::optional<MappingPlacement> placement) {
    // A bad surface is refused, whereas a bad gain is only corrected. The range test also comes
    // before the rounding, which expects values in float range.
    if (!surfaceInRange(surface)) return std::nullopt;
    return MappingConfig(mode, normalisedGain(gain), singleSize(surface), placement);
}

MappingConfig MappingConfig::replacingPlacement(std::optional<MappingPlacement> placement) const {
    // With a surface out of range the copy comes back unchanged, old placement included.
    if (!surfaceInRange(surface_)) return *this;
    return MappingConfig(mode_, normalisedGain(gain_), singleSize(surface_), placement);
}

mapping::MappingSettings MappingConfig::settings() const {
    // The placement is not passed on; a caller that needs it has to take it from the config.
    return mapping::MappingSettings(mode_, gain_, surface_, mapping::UnitRegion::whole,
                                    std::nullopt, true, true);
}

std::vector<uint8_t> MappingConfig::encode() const {
    std::vector<uint8_t> out;
    out.reserve(placement_ ? bytesWithPlacement : bytesWithoutPlacement);
    appendLinkMagic(out, magic);
    out.push_back(placement_ ? versionWithPlacement : versionWithoutPlacement);
    out.push_back(static_cast<uint8_t>(mode_));
    out.push_back(placement_ ? static_cast<uint8_t>(placement_->area) : 0);
    out.push_back(placement_ ? static_cast<uint8_t>(placement_->displays) : 0);
    bytes::appendF32(out, static_cast<float>(gain_));
    bytes::appendF32(out, static_cast<float>(surface_.width));
    bytes::appendF32(out, static_cast<float>(surface_.height));
    if (placement_) {
        // Bit 0 is keepsShape and bit 1 accelerates, so both together give 3, the highest value
        // decode accepts. Three zero bytes fill the block to 4.
        uint8_t flags = (placement_->keepsShape ? 1 : 0) | (placement_->accelerates ? 2 : 0);
        out.insert(out.end(), {flags, 0, 0, 0});
    }
    return out;
}

std::vector<std::vector<uint8_t>> MappingConfig::messages() const {
    if (!placement_) return {encode()};
    // The same mode, gain and surface go out in both layouts, the longer first. decode reads the
    // second as a config without a placement.
    return {encode(), replacingPlacement(std::nullopt).encode()};
}

std::optional<MappingConfig> MappingConfig::decode(std::span<const uint8_t> data) {
    // Covers the reads up to byte 19 before the version is known; bytes 20 to 23 are read only
    // after the exact size test of the longer layout.
    if (data.size() < bytesWithoutPlacement) return std::nullopt;
    if (!hasLinkMagic(data, magic)) return std::nullopt;
    auto mode = mapping::mappingModeFromRaw(data[5]);
    if (!mode) return std::nullopt;
    std::optional<MappingPlacement> placement;
    switch (data[4]) {
    case versionWithPlacement: {
        if (data.size() != bytesWithPlacement) return std::nullopt;
        auto area = mapping::mapAreaFromRaw(data[6]);
        auto displays = mapping::mapDisplaysFromRaw(data[7]);
        if (!area || !displays || data[20] > 3) return std::nullopt;
        if (data[21] != 0 || data[22] != 0 || data[23] != 0) return std::nullopt;
        placement = MappingPlacement{*area, *displays, (data[20] & 1) != 0, (data[20] & 2) != 0};
        break;
    }
    case versionWithoutPlacement:
        // Bytes 6 and 7 hold area and displays in the longer layout and must be zero here.
        if (data.size() != bytesWithoutPlacement || data[6] != 0 || data[7] != 0) {
            return std::nullopt;
        }
        break;
    default: return std::nullopt;
    }
    float gain = bytes::readF32(data, 8);
    // Unlike make, which pulls the gain into range, this refuses a gain outside it.
    if (!std::isfinite(gain) ||
        !within(gain, mapping::MouseGain::minimum, mapping::MouseGain::maximum)) {
        return std::nullopt;
    }
    float width = bytes::readF32(data, 12);
    float height = bytes::readF32(data, 16);
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    MapSize surface{width, height};
    if (!surfaceInRange(surface)) return std::nullopt;
    return MappingConfig(*mode, gain, surface, placement);
}

std::optional<MappingTarget> MappingTarget::make(MappingMode mode, bool pending, double width,
                                                 double height) {
    // NaN sides are refused here as well, so single sees only numbers within the limits.
    if (!within(width, minTargetSide, maxTargetSide) ||
        !within(height, minTargetSide, maxTargetSide)) {
        return std::nullopt;
    }
    return MappingTarget(mode, pending, MapSize{single(width), single(height)});
}

std::vector<uint8_t> MappingTarget::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(mode_));
    out.push_back(pending_ ? 1 : 0);
    out.push_back(0);
    bytes::appendF32(out, static_cast<float>(target_.width));
    bytes::appendF32(out, static_cast<float>(target_.height));
    return out;
}

std::optional<MappingTarget> MappingTarget::decode(std::span<const uint8_t> data) {
    if (data.size() != byteCount) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    if (data[6] > 1 || data[7] != 0) return std::nullopt;
    auto mode = mapping::mappingModeFromRaw(data[5]);
    if (!mode) return std::nullopt;
    float width = bytes::readF32(data, 8);
    float height = bytes::readF32(data, 12);
    if (!std::isfinite(width)) return std::nullopt;
    if (!std::isfinite(height) || !(height > 0)) return std::nullopt;
    if (!(width > 0)) return std::nullopt;
    // make applies the side limits, so decoded targets obey the same range as those built locally.
    return make(*mode, data[6] == 1, width, height);
}

}  // namespace vellox::framing
