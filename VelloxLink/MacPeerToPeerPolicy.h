#pragma once

#include "VelloxLink/WifiPathChooser.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vellox::link {

// Whether the Mac's QUIC listener also accepts peer-to-peer Wi-Fi. It starts offering once no iPad
// has used the shared network for 10 s, or at once when an iPad asks for or runs over
// peer-to-peer; it stops when an iPad runs over the shared network and none wants peer-to-peer.
// Two changes are at least 1 s apart. Lives on the receiver queue; times are monotonic ns.
struct MacPeerToPeerPolicy {
    static constexpr uint64_t sharedQuietNanos = 10'000'000'000;
    static constexpr uint64_t changeSpacingNanos = 1'000'000'000;

    // One established Wi-Fi iPad.
    struct Session {
        std::optional<WifiPathChooser::Path> path;  // its connection's path; nothing while unknown
        bool wantsPeerToPeer = false;               // from its link preferences
        bool operator==(const Session&) const = default;
    };

    std::optional<uint64_t> sharedEndedAt;  // since when no iPad used the shared network
    bool offersPeerToPeer = false;
    std::optional<uint64_t> changedAt;      // the last change of offersPeerToPeer
    std::optional<uint64_t> deferredUntil;  // when a held-back change may be applied

    // true: start offering peer-to-peer; false: stop; nothing: no change now.
    std::optional<bool> update(std::span<const Session> sessions, uint64_t now);
    // Sessions that do not ask for peer-to-peer, by their paths.
    std::optional<bool> update(std::span<const std::optional<WifiPathChooser::Path>> paths,
                               uint64_t now);
    // When update should run again, if a change is pending.
    std::optional<uint64_t> nextCheck() const;

    bool operator==(const MacPeerToPeerPolicy&) const = default;
};

}  // namespace vellox::link
