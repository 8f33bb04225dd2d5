/*
 * Writes and reads the fixed 8-byte hello, and supplies the shared keepalive bytes. encode and
 * decode must agree on the layout: magic in bytes 0 to 3, version in 4 and 5, role in 6, zero in
 * 7.
 */
#include "LinkFraming/LinkHello.h"

#include <array>

#include "LinkFraming/LinkBytes.h"

namespace vellox::framing {

std::vector<uint8_t> LinkHello::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    appendLinkMagic(out, magic);
    bytes::appendU16(out, version);
    out.push_back(static_cast<uint8_t>(role));
    out.push_back(0);
    return out;
}

std::optional<LinkHello> LinkHello::decode(std::span<const uint8_t> bytes) {
    // The exact size comes first, which makes the fixed indexes below valid.
    if (bytes.size() != byteCount) return std::nullopt;
    if (!matches(bytes)) return std::nullopt;
    if (bytes[7] != 0) return std::nullopt;
    // Checked on the raw byte, so the cast below yields only a named role.
    if (bytes[6] != static_cast<uint8_t>(Role::iPad) && bytes[6] != static_cast<uint8_t>(Role::mac))
        return std::nullopt;
    return LinkHello{static_cast<Role>(bytes[6]), bytes::readU16(bytes, 4)};
}

std::span<const uint8_t> LinkKeepalive::bytes() {
    // Constant-initialised, so safe on any thread from the first call.
    static constexpr std::array<uint8_t, 4> keepalive = {
        static_cast<uint8_t>(magic), static_cast<uint8_t>(magic >> 8),
        static_cast<uint8_t>(magic >> 16), static_cast<uint8_t>(magic >> 24)};
    return keepalive;
}

}  // namespace vellox::framing
