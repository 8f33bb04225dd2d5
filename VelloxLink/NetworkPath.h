#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellox::link {

// The system's reachability report reduced to what the link needs: a status and the interfaces,
// without duplicates, sorted by kind and then name, at most 16.
struct NetworkPath {
    enum class Status : uint8_t { satisfied, unsatisfied, requiresConnection };
    // Also the sort order.
    enum class InterfaceKind : uint8_t { wifi, wiredEthernet, cellular, other };

    struct Interface {
        std::string name;  // as the system names it, such as en0 or awdl0
        InterfaceKind kind = InterfaceKind::other;

        // Peer-to-peer Wi-Fi: the name starts with "awdl" or "llw".
        bool isPeerToPeer() const;
        // Wi-Fi or wired Ethernet that is not peer-to-peer.
        bool isSharedNetwork() const;

        bool operator==(const Interface&) const = default;
        std::strong_ordering operator<=>(const Interface& other) const;
    };

    static constexpr std::size_t maxInterfaces = 16;

    NetworkPath(Status status, std::vector<Interface> interfaces);

    Status status() const { return status_; }
    const std::vector<Interface>& interfaces() const { return interfaces_; }

    // Satisfied, with a Wi-Fi or wired interface (peer-to-peer ones count).
    bool isUsable() const;
    // Satisfied, with a shared-network interface.
    bool hasSharedNetwork() const;
    // The same status with only the Wi-Fi interfaces.
    NetworkPath wifiOnly() const;

    // True when a path is known and is not usable.
    static bool isOffline(const std::optional<NetworkPath>& path);

    bool operator==(const NetworkPath&) const = default;

private:
    Status status_;
    std::vector<Interface> interfaces_;
};

// Turns successive paths into changes; the first path only primes it.
struct NetworkPathTracker {
    enum class Change : uint8_t { none, lost, restored, interfacesChanged };

    std::optional<NetworkPath> current;
    uint64_t changes = 0;  // every change other than none

    Change update(NetworkPath path);
};

}  // namespace vellox::link

template <> struct std::hash<vellox::link::NetworkPath::Interface> {
    std::size_t operator()(const vellox::link::NetworkPath::Interface& interface) const noexcept {
        return std::hash<std::string>()(interface.name) * 31 +
               static_cast<std::size_t>(interface.kind);
    }
};
