/*
 * Interfaces are sorted into the two paths, and the outcomes of past dials steer the next one.
 * record counts failed dials and sets fellBack, which prefersPeerToPeer reads last, after the
 * reasons that hold whatever the history. Only one Mac at a time is remembered for the count and
 * one for the fallback.
 */
#include "VelloxLink/WifiPathChooser.h"

#include <algorithm>

namespace vellox::link {

std::string_view WifiPathChooser::rawValue(Path path) {
    return path == Path::peerToPeer ? "peerToPeer" : "infrastructure";
}

std::optional<WifiPathChooser::Path> WifiPathChooser::path(std::string_view rawValue) {
    if (rawValue == "infrastructure") return Path::infrastructure;
    if (rawValue == "peerToPeer") return Path::peerToPeer;
    return std::nullopt;
}

std::string_view WifiPathChooser::label(Path path) {
    return path == Path::peerToPeer ? "peer-to-peer Wi-Fi" : "shared Wi-Fi network";
}

std::optional<WifiPathChooser::Path>
WifiPathChooser::pathOf(std::span<const NetworkPath::Interface> interfaces) {
    using Kind = NetworkPath::InterfaceKind;
    // Peer-to-peer is tested before the shared kinds, so a mixed list counts as peer-to-peer.
    if (std::any_of(interfaces.begin(), interfaces.end(),
                    [](const auto& interface) { return interface.isPeerToPeer(); })) {
        return Path::peerToPeer;
    }
    if (std::any_of(interfaces.begin(), interfaces.end(), [](const auto& interface) {
            return interface.kind == Kind::wifi || interface.kind == Kind::wiredEthernet;
        })) {
        return Path::infrastructure;
    }
    return std::nullopt;
}

bool WifiPathChooser::prefersPeerToPeer(const std::string& mac,
                                        const std::optional<NetworkPath>& localPath,
                                        std::span<const NetworkPath::Interface> foundOn,
                                        bool userAskedForPeerToPeer) const {
    if (userAskedForPeerToPeer || !localPath) return true;
    if (localPath->status() != NetworkPath::Status::satisfied) return true;
    if (!localPath->hasSharedNetwork()) return true;
    const bool foundOnShared =
        std::any_of(foundOn.begin(), foundOn.end(),
                    [](const auto& interface) { return interface.isSharedNetwork(); });
    // An empty foundOn gives no evidence against the shared network, so only a non-empty list
    // without a shared interface decides here.
    if (!foundOn.empty() && !foundOnShared) return true;
    return fellBack == mac;
}

void WifiPathChooser::record(const std::string& mac, std::optional<Path> used, bool succeeded) {
    const bool overPeerToPeer = used == Path::peerToPeer;
    if (overPeerToPeer && succeeded) return;
    // A failure over an unknown path also lands here and counts as a shared-network miss.
    if (!succeeded && !overPeerToPeer) {
        // A miss for another Mac restarts the count: failures for A, B, then A leave it at 1, and
        // a second A in a row makes 2 and sets the fallback.
        const int64_t misses = missedMac == mac ? sharedMisses + 1 : 1;
        sharedMisses = misses;
        missedMac = mac;
        if (misses >= fallbackMisses) {
            fellBack = mac;
            sharedMisses = 0;
        }
        return;
    }
    // A success over the shared network or a failure over peer-to-peer: the shared network is
    // worth trying again. A success over an unknown path says nothing.
    if (succeeded && used != Path::infrastructure) return;
    // Both memories are cleared only for this Mac, so its outcome cannot undo another Mac's
    // fallback.
    if (fellBack == mac) fellBack.reset();
    if (missedMac == mac) sharedMisses = 0;
}

}  // namespace vellox::link
