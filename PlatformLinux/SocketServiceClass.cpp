#include "PlatformLinux/SocketServiceClass.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vellox::platform {

std::optional<std::string> markServiceClass(int fd, QuicRouteOptions::ServiceClass serviceClass) {
    if (serviceClass != QuicRouteOptions::ServiceClass::interactiveVoice) return std::nullopt;
    std::string failures;
    auto set = [&](int level, int name, int value, const char* what) {
        if (setsockopt(fd, level, name, &value, sizeof value) == 0) return;
        if (!failures.empty()) failures += ", ";
        failures += std::string(what) + ": " + std::strerror(errno);
    };
    int family = AF_UNSPEC;
    socklen_t length = sizeof family;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) {
        return std::string("socket family: ") + std::strerror(errno);
    }
    bool takesIPv4 = family == AF_INET;
    if (family == AF_INET6) {
        set(IPPROTO_IPV6, IPV6_TCLASS, interactiveVoiceTrafficClass, "IPV6_TCLASS");
        int v6only = 1;
        length = sizeof v6only;
        takesIPv4 = getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length) == 0 && !v6only;
    }
    if (takesIPv4) set(IPPROTO_IP, IP_TOS, interactiveVoiceTrafficClass, "IP_TOS");
    // Last: setting the type of service resets the priority to one derived from it.
    set(SOL_SOCKET, SO_PRIORITY, interactiveVoicePriority, "SO_PRIORITY");
    if (failures.empty()) return std::nullopt;
    return failures;
}

}  // namespace vellox::platform
