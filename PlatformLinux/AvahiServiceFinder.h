#pragma once

#include "Platform/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vellox::platform {

// Finds the services of one DNS-SD type that the system's Avahi daemon sees, and resolves each to
// a numeric address and a port, as the iPad finds the computer on Wi-Fi. A daemon that is not
// running yet is waited for. Lives on its queue; Avahi's callbacks and the handler run there.
class AvahiServiceFinder {
public:
    struct Found {
        std::string name;
        // Numeric, usable as it stands: an IPv6 link-local address carries its interface
        // ("fe80::1%wlan0").
        std::string host;
        uint16_t port = 0;
        bool operator==(const Found&) const = default;
    };
    using FoundHandler = std::function<void(const Found&)>;

    // Browses `type` (e.g. "_vellox._udp") in the local domain; each service resolved goes to the
    // handler, once per address family it answers on.
    AvahiServiceFinder(SerialQueue& queue, std::string type, FoundHandler handler);
    ~AvahiServiceFinder();

    AvahiServiceFinder(const AvahiServiceFinder&) = delete;
    AvahiServiceFinder& operator=(const AvahiServiceFinder&) = delete;

    // The daemon has answered: browsing runs.
    bool isBrowsing() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellox::platform
