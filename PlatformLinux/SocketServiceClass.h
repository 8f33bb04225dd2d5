#pragma once

#include <optional>
#include <string>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

// The marks of interactive voice: DSCP EF (46) in the IPv4 type of service and the IPv6 traffic
// class, so Wi-Fi access points queue the packets as voice (WMM AC_VO), and socket priority 6, the
// highest a process may set unprivileged, for the machine's own queues.
inline constexpr int interactiveVoiceTrafficClass = 0xB8;
inline constexpr int interactiveVoicePriority = 6;

// What could not be marked on a socket. The marks that took stay.
struct ServiceClassFailure {
    // Each mark refused with the system's reason: "SO_PRIORITY: Operation not permitted, …".
    std::string refused;
    // The type of service (and traffic class) took: the network sees the packets as voice, and
    // only this computer's own queues do not favour them.
    bool networkMarked = false;

    // The one line the program logs of it.
    std::string sentence() const;

    bool operator==(const ServiceClassFailure&) const = default;
};

// Marks a UDP socket's packets for the service class; best effort leaves the socket as it is. An
// IPv6 socket that also takes IPv4 gets both marks. Nothing when every mark took. Never throws.
std::optional<ServiceClassFailure> markServiceClass(int fd,
                                                    QuicRouteOptions::ServiceClass serviceClass);

}  // namespace vellox::platform
