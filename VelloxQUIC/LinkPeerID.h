#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vellox::quic {

// One peer of the QUIC link server, numbered from 1 in the order the server met them. A number is
// never reused by the same server, so a stale id never names a newer peer.
struct LinkPeerID {
    uint64_t raw = 0;

    // "peer-3".
    std::string description() const { return "peer-" + std::to_string(raw); }

    auto operator<=>(const LinkPeerID&) const = default;
};

}  // namespace vellox::quic

template <> struct std::hash<vellox::quic::LinkPeerID> {
    std::size_t operator()(const vellox::quic::LinkPeerID& id) const noexcept {
        return std::hash<uint64_t>{}(id.raw);
    }
};
