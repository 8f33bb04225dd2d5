#pragma once

#include "LinkFraming/LinkMagic.h"
#include "VelloxLink/PenSmoothing.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::link {

// One iPad's wish for its Wi-Fi link, sent as a link message (`VLXS`, version 1) inside a command
// record on links of version 6 or later: 8 bytes, the magic, the version, the smoothing, whether
// peer-to-peer Wi-Fi is wanted, and a zero byte.
struct LinkPreferences {
    static constexpr uint32_t magic = framing::LinkMagics::peerLinkPreferences;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t length = 8;

    PenSmoothing smoothing = PenSmoothing::automatic;
    bool wantsPeerToPeer = false;

    std::vector<uint8_t> encode() const;
    // Nothing unless the bytes are exactly one well-formed message; never throws.
    static std::optional<LinkPreferences> decode(std::span<const uint8_t> bytes);

    bool operator==(const LinkPreferences&) const = default;
};

}  // namespace vellox::link
