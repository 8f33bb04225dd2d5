#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "LinkFraming/LinkMagic.h"

namespace vellox::framing {

// The 8-byte greeting each side sends as its first frame on the cable: magic "VLXH", the link
// version (16-bit little-endian), the sender's role and a reserved zero.
struct LinkHello {
    enum class Role : uint8_t { iPad = 1, mac = 2 };

    Role role = Role::mac;
    uint16_t version = currentVersion;

    static constexpr uint32_t magic = linkMagic('H');
    static constexpr uint16_t currentVersion = 2;
    static constexpr std::size_t byteCount = 8;

    std::vector<uint8_t> encode() const;
    // At least 4 bytes starting with the hello magic; nothing else is tested.
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    // Nothing unless exactly one well-formed hello. The version is not checked here: the session
    // tells a version mismatch apart from a malformed hello.
    static std::optional<LinkHello> decode(std::span<const uint8_t> bytes);

    bool operator==(const LinkHello&) const = default;
};

// The 4-byte payload that keeps an idle tunnel alive: the "VLXK" magic alone.
namespace LinkKeepalive {

inline constexpr uint32_t magic = linkMagic('K');
// The keepalive payload in wire order (K, X, L, V); built once, shared afterwards.
std::span<const uint8_t> bytes();

}  // namespace LinkKeepalive

// The TCP port on which the iPad app listens for the cable link.
namespace LinkPort {
inline constexpr uint16_t port = 47281;
}

}  // namespace vellox::framing
