#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace vellox::quic {

// One Wi-Fi peer of one QUIC link server. The server hands out raw values from 1 upward, one per
// accepted connection, and never reuses one during its life.
struct LinkPeerID {
    uint64_t raw = 0;

    // "peer-" and the raw value in decimal.
    std::string text() const { return "peer-" + std::to_string(raw); }

    bool operator==(const LinkPeerID&) const = default;
    auto operator<=>(const LinkPeerID&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LinkPeerID& id);

}  // namespace vellox::quic

template <> struct std::hash<vellox::quic::LinkPeerID> {
    std::size_t operator()(const vellox::quic::LinkPeerID& id) const noexcept {
        return std::hash<uint64_t>{}(id.raw);
    }
};
