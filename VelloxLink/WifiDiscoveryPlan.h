#pragma once

#include "VelloxLink/NetworkPath.h"
#include "VelloxLink/WifiPathChooser.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The iPad side's discovery rules: when to browse over peer-to-peer Wi-Fi too, and when to tell
// the user that the iPad is offline or that no Mac was found. Times are monotonic ns.
namespace vellox::link {

// Browse peer-to-peer too when asked for, when the current link runs over it, when there is no
// shared network, or after 4 s of searching the shared network alone.
struct WifiDiscoveryPlan {
    static constexpr uint64_t sharedOnlyNanos = 4'000'000'000;

    std::optional<uint64_t> searchingSince;

    bool includesPeerToPeer(const std::optional<NetworkPath>& localPath,
                            std::optional<WifiPathChooser::Path> linkPath,
                            bool userAskedForPeerToPeer, uint64_t now);
    std::optional<uint64_t> nextCheck(uint64_t now) const;

    bool operator==(const WifiDiscoveryPlan&) const = default;
};

// Tells the user why nothing shows: the iPad is offline, or 10 s of browsing found no Mac.
struct DiscoveryWatch {
    enum class Hint : uint8_t { offline, nothingFound };

    static constexpr uint64_t nothingFoundNanos = 10'000'000'000;

    std::optional<uint64_t> emptySince;  // since when browsing has found nothing

    void update(std::size_t macsFound, uint64_t now);
    std::optional<Hint> hint(uint64_t now, bool offline) const;
    std::optional<uint64_t> nextCheck(uint64_t now) const;

    bool operator==(const DiscoveryWatch&) const = default;
};

}  // namespace vellox::link
