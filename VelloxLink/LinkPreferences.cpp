/*
 * Turns an iPad's link wish into its fixed 8-byte message and back. decode() refuses unknown
 * versions, out-of-range values and a non-zero last byte, so each accepted wish has a single byte
 * form.
 */
#include "VelloxLink/LinkPreferences.h"

namespace vellox::link {

std::vector<uint8_t> LinkPreferences::encode() const {
    std::vector<uint8_t> out;
    out.reserve(length);
    framing::appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(smoothing));
    out.push_back(wantsPeerToPeer ? 1 : 0);
    out.push_back(0);
    return out;
}

std::optional<LinkPreferences> LinkPreferences::decode(std::span<const uint8_t> bytes) {
    // The length is tested first, which keeps every fixed index below in range.
    if (bytes.size() != length || !framing::hasLinkMagic(bytes, magic)) return std::nullopt;
    if (bytes[4] != version || bytes[5] > 2 || bytes[6] > 1 || bytes[7] != 0) return std::nullopt;
    return LinkPreferences{static_cast<PenSmoothing>(bytes[5]), bytes[6] == 1};
}

}  // namespace vellox::link
