/*
 * Sets the network marks and the local queue priority on a socket one option at a time, going on
 * after a refusal so that one refused mark does not cost the others. The refusals gather in one
 * text, and a flag beside it tells whether the network marks took. That flag picks which of the
 * two sentences is logged.
 */
#include "PlatformLinux/SocketServiceClass.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vellox::platform {

// The traffic class prints in decimal: 0xB8 appears as 184, which is DSCP 46 shifted left past the
// two ECN bits.
std::string ServiceClassFailure::sentence() const {
    if (networkMarked) {
        return "Wi-Fi link packets are marked as interactive voice on the network (DSCP EF, type "
               "of service " +
               std::to_string(interactiveVoiceTrafficClass) + "), but not given socket priority " +
               std::to_string(interactiveVoicePriority) + " on this computer (" + refused + ").";
    }
    return "Wi-Fi link packets are not marked as interactive voice (" + refused +
           "); the network carries them as best effort.";
}

std::optional<ServiceClassFailure> markServiceClass(int fd,
                                                    QuicRouteOptions::ServiceClass serviceClass) {
    if (serviceClass != QuicRouteOptions::ServiceClass::interactiveVoice) return std::nullopt;
    ServiceClassFailure failure;
    auto set = [&](int level, int name, int value, const char* what) {
        if (setsockopt(fd, level, name, &value, sizeof value) == 0) return true;
        if (!failure.refused.empty()) failure.refused += ", ";
        failure.refused += std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    int family = AF_UNSPEC;
    socklen_t length = sizeof family;
    // The family decides which options apply, so when it cannot be read nothing is set.
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) {
        return ServiceClassFailure{std::string("socket family: ") + std::strerror(errno), false};
    }
    // A refused type of service or traffic class below turns this false; a socket of another
    // family starts out false.
    bool networkMarked = family == AF_INET || family == AF_INET6;
    bool takesIPv4 = family == AF_INET;
    if (family == AF_INET6) {
        if (!set(IPPROTO_IPV6, IPV6_TCLASS, interactiveVoiceTrafficClass, "IPV6_TCLASS"))
            networkMarked = false;
        int v6only = 1;
        length = sizeof v6only;
        // A failed query counts as IPv6 only, and IP_TOS is then left alone.
        takesIPv4 = getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length) == 0 && !v6only;
    }
    if (takesIPv4 && !set(IPPROTO_IP, IP_TOS, interactiveVoiceTrafficClass, "IP_TOS"))
        networkMarked = false;
    // Last: setting the type of service resets the priority to one derived from it.
    set(SOL_SOCKET, SO_PRIORITY, interactiveVoicePriority, "SO_PRIORITY");
    if (failure.refused.empty()) return std::nullopt;
    failure.networkMarked = networkMarked;
    return failure;
}

}  // namespace vellox::platform
