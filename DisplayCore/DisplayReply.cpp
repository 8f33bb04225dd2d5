/*
 * Converts a display reply to a fixed-size byte message and back. make and decode both apply
 * isValid before they construct a reply, so encode can narrow the stored values without checks of
 * its own. encode and decode share one layout, so a field moved in one must move in the other.
 */
#include "DisplayCore/DisplayReply.h"

#include <cmath>

#include "LinkFraming/LinkBytes.h"
#include "TabletProtocol/SinglePrecision.h"

namespace vellox::display {

namespace {

bool fitsU16(const PixelSize& size) {
    return size.width >= 0 && size.width <= 65535 && size.height >= 0 && size.height <= 65535;
}

// NaN fails as well, because both comparisons are false for it.
bool displaySideInRange(double side) {
    return side >= 1 && side <= 65536;
}

// The rule both the constructor and the reader hold.
bool isValid(DisplayReply::State state, PointSize display, PixelSize native) {
    if (state == DisplayReply::State::starting || state == DisplayReply::State::streaming)
        return displaySideInRange(display.width) && displaySideInRange(display.height);
    // A reply without a picture must carry zero display and native sizes; the video size is not
    // part of this rule.
    return display.width == 0 && display.height == 0 && native.width == 0 && native.height == 0;
}

}  // namespace

std::optional<DisplayReply> DisplayReply::make(State state, DisplayStopReason reason,
                                               uint32_t session, PointSize display, PixelSize video,
                                               DisplaySource source, PixelSize native) {
    // Rounded before the check, so that the range is tested on the value sent and the cast to
    // float in encode loses nothing.
    const PointSize single{protocol::roundToSingle(display.width),
                           protocol::roundToSingle(display.height)};
    if (!isValid(state, single, native) || !fitsU16(video) || !fitsU16(native)) return std::nullopt;
    return DisplayReply(state, reason, session, single, video, source, native);
}

// The state lands at byte 5, the session at 8, the display size at 12, the video size at 20, the
// source at 24 and the native size at 32, which ends the message at 36 bytes.
std::vector<uint8_t> DisplayReply::encode() const {
    using namespace framing::bytes;
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    framing::appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(state_));
    out.push_back(static_cast<uint8_t>(reason_));
    out.push_back(0);
    appendU32(out, session_);
    appendF32(out, static_cast<float>(display_.width));
    appendF32(out, static_cast<float>(display_.height));
    appendU16(out, static_cast<uint16_t>(video_.width));
    appendU16(out, static_cast<uint16_t>(video_.height));
    out.push_back(source_.kind());
    out.insert(out.end(), 3, 0);
    appendU32(out, source_.id());
    appendU16(out, static_cast<uint16_t>(native_.width));
    appendU16(out, static_cast<uint16_t>(native_.height));
    return out;
}

std::optional<DisplayReply> DisplayReply::decode(std::span<const uint8_t> bytes) {
    using namespace framing::bytes;
    if (bytes.size() != byteCount || !framing::hasLinkHeader(bytes, magic, version))
        return std::nullopt;
    // The filler bytes that encode writes as 0 must still be 0.
    if (bytes[7] != 0 || bytes[25] != 0 || bytes[26] != 0 || bytes[27] != 0) return std::nullopt;
    const uint8_t stateByte = bytes[5];
    // Checked before the cast below, which would otherwise accept a number that names no state.
    if (stateByte < 1 || stateByte > 4) return std::nullopt;
    const auto reason = displayStopReasonFromRaw(bytes[6]);
    if (!reason) return std::nullopt;
    const auto source = DisplaySource::make(bytes[24], readU32(bytes, 28));
    if (!source) return std::nullopt;
    const float width = readF32(bytes, 12), height = readF32(bytes, 16);
    if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    const auto state = static_cast<State>(stateByte);
    const PointSize display{width, height};
    const PixelSize native{readU16(bytes, 32), readU16(bytes, 34)};
    // Sides read from 16 bits cannot leave 0 to 65,535, so fitsU16 is not needed here.
    if (!isValid(state, display, native)) return std::nullopt;
    return DisplayReply(state, *reason, readU32(bytes, 8), display,
                        {readU16(bytes, 20), readU16(bytes, 22)}, *source, native);
}

}  // namespace vellox::display
