#pragma once

#include "VelloxLink/NetworkPath.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellox::link {

// Whether a Wi-Fi link runs over the shared network or over peer-to-peer Wi-Fi, and (on the iPad)
// which of the two to dial: peer-to-peer when asked for or when there is no shared network, and
// as a fallback once two dials to the same Mac over the shared network have failed in a row.
struct WifiPathChooser {
    enum class Path : uint8_t { infrastructure, peerToPeer };

    static constexpr int64_t fallbackMisses = 2;

    // "infrastructure" or "peerToPeer"; any other text is no path.
    static std::string_view rawValue(Path path);
    static std::optional<Path> path(std::string_view rawValue);
    // "shared Wi-Fi network" or "peer-to-peer Wi-Fi".
    static std::string_view label(Path path);

    // peerToPeer when any interface is peer-to-peer, else infrastructure when any is Wi-Fi or
    // wired, else nothing.
    static std::optional<Path> pathOf(std::span<const NetworkPath::Interface> interfaces);

    std::optional<std::string> fellBack;  // the Mac for which dialling falls back to peer-to-peer
    int64_t sharedMisses = 0;             // failed shared-network dials in a row to missedMac
    std::optional<std::string> missedMac;

    bool prefersPeerToPeer(const std::string& mac, const std::optional<NetworkPath>& localPath,
                           std::span<const NetworkPath::Interface> foundOn,
                           bool userAskedForPeerToPeer) const;
    // The outcome of one dial to the Mac over the given path (nothing: unknown).
    void record(const std::string& mac, std::optional<Path> used, bool succeeded);
    void reset() { *this = WifiPathChooser{}; }

    bool operator==(const WifiPathChooser&) const = default;
};

}  // namespace vellox::link
