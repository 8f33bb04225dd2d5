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

// Marks a UDP socket's packets for the service class; best effort leaves the socket as it is. An
// IPv6 socket that also takes IPv4 gets both marks. Nothing when every mark took; otherwise the
// text of what failed (the marks that took stay). Never throws.
std::optional<std::string> markServiceClass(int fd, QuicRouteOptions::ServiceClass serviceClass);

}  // namespace vellox::platform
