/*
 * Checks the tablet's settings, carries them over the wire and joins them with a display. encode
 * and decode share one field order and the same widths, so a change to one needs the same change
 * in the other. decode rebuilds the parts through their checking constructors and raw converters,
 * and encode writes the stored values without testing them again.
 */
#include "TabletProtocol/TabletConfig.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

std::optional<PointerMode> pointerModeFromRaw(uint8_t raw) {
    // The modes are 0 and 1, so a byte of 2 or more has none; a further mode needs a higher limit
    // here.
    if (raw > 1) return std::nullopt;
    return static_cast<PointerMode>(raw);
}

RelativeGain::RelativeGain(uint16_t raw) : raw_(raw) {
    // Both limits are accepted: 64 is a gain of 0.25 and 2048 a gain of 8, while 63 and 2049
    // throw.
    if (raw < allowedRawLower || raw > allowedRawUpper)
        throw WireError(WireError::ValueOutOfRange{"relativeGain"});
}

TabletConfig::TabletConfig(uint32_t revision, uint32_t displayID, PixelRect region,
                           SurfaceSize surface, AspectPolicy aspect, QuarterTurn rotation,
                           PointerMode pointerMode, RelativeGain relativeGain,
                           PressureCurve pressureCurve)
    : revision_(revision), displayID_(displayID), region_(region), surface_(surface),
      aspect_(aspect), rotation_(rotation), pointerMode_(pointerMode), relativeGain_(relativeGain),
      pressureCurve_(pressureCurve) {
    if (revision == 0) throw WireError(WireError::ValueOutOfRange{"revision"});
}

TabletMapping TabletConfig::mapping(const DisplayDescriptor& display) const {
    // Tested before the mapping is built, so a wrong display is reported as such and not as a
    // region that does not fit.
    if (display.displayID() != displayID_)
        throw WireError(WireError::Inconsistent{"config targets a different display"});
    // Pointer mode, gain and pressure curve take no part in the mapping.
    return TabletMapping(surface_, display, region_, aspect_, rotation_);
}

void TabletConfig::encode(WireWriter& writer) const {
    writer.writeU32(revision_, "u32");
    writer.writeU32(displayID_, "u32");
    // The cast keeps the bits of a negative coordinate: -1 goes out as 0xFFFFFFFF, and decode's
    // cast to int32_t restores it.
    for (int32_t value : {region_.x(), region_.y(), region_.width(), region_.height()})
        writer.writeU32(static_cast<uint32_t>(value), "i32");
    writer.writeU16(surface_.width(), "u16");
    writer.writeU16(surface_.height(), "u16");
    writer.writeU8(static_cast<uint8_t>(aspect_), "u8");
    writer.writeU8(static_cast<uint8_t>(rotation_), "u8");
    writer.writeU8(static_cast<uint8_t>(pointerMode_), "u8");
    writer.writeU16(relativeGain_.raw(), "u16");
    writer.writeU16(pressureCurve_.threshold().raw, "u16");
    writer.writeU16(pressureCurve_.fullAt().raw, "u16");
    writer.writeU16(pressureCurve_.controlX().raw, "u16");
    writer.writeU16(pressureCurve_.controlY().raw, "u16");
}

TabletConfig TabletConfig::decode(WireReader& reader) {
    // Each read stands in its own statement because C++ does not fix the order in which function
    // arguments are evaluated, and the reads must follow the wire.
    const uint32_t revision = reader.readU32("revision");
    const uint32_t displayID = reader.readU32("displayID");
    const auto x = static_cast<int32_t>(reader.readU32("region.x"));
    const auto y = static_cast<int32_t>(reader.readU32("region.y"));
    const auto width = static_cast<int32_t>(reader.readU32("region.width"));
    const auto height = static_cast<int32_t>(reader.readU32("region.height"));
    // Built before the surface is read, so an error in the region is thrown ahead of any in later
    // fields.
    const PixelRect region(x, y, width, height);
    const uint16_t surfaceWidth = reader.readU16("surface.width");
    const uint16_t surfaceHeight = reader.readU16("surface.height");
    const SurfaceSize surface(surfaceWidth, surfaceHeight);
    const AspectPolicy aspect = reader.readEnum("aspect", aspectPolicyFromRaw);
    const QuarterTurn rotation = reader.readEnum("rotation", quarterTurnFromRaw);
    const PointerMode pointerMode = reader.readEnum("pointerMode", pointerModeFromRaw);
    const RelativeGain gain(reader.readU16("relativeGain"));
    const UnitValue16 threshold{reader.readU16("pressure.threshold")};
    const UnitValue16 fullAt{reader.readU16("pressure.fullAt")};
    const UnitValue16 controlX{reader.readU16("pressure.controlX")};
    const UnitValue16 controlY{reader.readU16("pressure.controlY")};
    const PressureCurve curve(threshold, fullAt, controlX, controlY);
    return TabletConfig(revision, displayID, region, surface, aspect, rotation, pointerMode, gain,
                        curve);
}

}  // namespace vellox::protocol
