/*
 * Supplies the transport's helpers for random bytes, socket addresses, interface lookup, error
 * wording and socket opening. The address functions look at the family before casting and give a
 * fixed fallback for families other than IPv4 and IPv6. numericAddress() returns an address and
 * length in the form that bind and connect take. It and openUdpSocket() throw QuicTransportError
 * on failure, while interfacesFor() answers with an empty list.
 */
#include "PlatformLinux/NgtcpSupport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vellox::platform {

void randomFill(uint8_t* out, std::size_t length) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, out, length) != 0) std::abort();
}

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

uint16_t addressPort(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    }
    if (address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    return 0;
}

bool isWildcard(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == INADDR_ANY;
    }
    if (address->sa_family == AF_INET6) {
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    }
    // An address of another family names no known host, so it counts as unspecified.
    return true;
}

// Compares hosts and leaves out ports and IPv6 scope. An IPv4 address and its IPv4-mapped IPv6
// form differ, because their families do.
bool sameHost(const sockaddr* a, const sockaddr* b) {
    if (a->sa_family != b->sa_family) return false;
    if (a->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr);
    }
    return false;
}

namespace {

QuicInterface::Kind interfaceKind(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) return QuicInterface::Kind::loopback;
    std::filesystem::path sys = std::filesystem::path("/sys/class/net") / name;
    std::error_code ignored;
    // Checked before the type, because Wi-Fi interfaces usually report the Ethernet type 1 too.
    if (std::filesystem::exists(sys / "wireless", ignored) ||
        std::filesystem::exists(sys / "phy80211", ignored)) {
        return QuicInterface::Kind::wifi;
    }
    std::ifstream typeFile(sys / "type");
    int type = 0;
    // A TAP device also reports type 1; its tun_flags entry keeps it from passing as wired. A
    // missing or unreadable type file falls through to other.
    if (typeFile >> type && type == 1 && !std::filesystem::exists(sys / "tun_flags", ignored)) {
        return QuicInterface::Kind::wiredEthernet;  // ARPHRD_ETHER
    }
    return QuicInterface::Kind::other;
}

}  // namespace

std::vector<QuicInterface> interfacesFor(const sockaddr* local) {
    std::vector<QuicInterface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs gives one entry per address, and an entry may have no address at all. An
        // interface can therefore come up more than once, and the find below keeps it listed once.
        if (!entry->ifa_addr || !sameHost(entry->ifa_addr, local)) continue;
        QuicInterface interface {
            entry->ifa_name, interfaceKind(entry->ifa_name, entry->ifa_flags)
        };
        if (std::find(found.begin(), found.end(), interface) == found.end()) {
            found.push_back(interface);
        }
    }
    freeifaddrs(list);
    return found;
}

std::pair<sockaddr_storage, socklen_t> numericAddress(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || !result) {
        throw QuicTransportError("not a numeric address: " + host);
    }
    sockaddr_storage storage{};
    // Copied out because freeaddrinfo releases the memory the address lives in. The first result
    // is the one used.
    std::memcpy(&storage, result->ai_addr, result->ai_addrlen);
    socklen_t length = result->ai_addrlen;
    freeaddrinfo(result);
    return {storage, length};
}

// Reads errno at the time of the call, so it has to run before anything that can change errno,
// close included.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::string peerReasonText(const uint8_t* reason, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (reason[i] < 0x20 || reason[i] > 0x7e) continue;
        // Tested when another printable byte is at hand: exactly 64 of them return uncut, while a
        // 65th gives the first 64 plus the dots, 67 characters in all. Skipped bytes do not count.
        if (text.size() == maxPeerReasonLength) return text + "...";
        text.push_back(static_cast<char>(reason[i]));
    }
    return text;
}

int openUdpSocket(const sockaddr* address, socklen_t length) {
    int fd = ::socket(address->sa_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw QuicTransportError(errnoText("UDP socket"));
    if (address->sa_family == AF_INET6) {
        // Has to be set before bind, since Linux refuses to change this option on a bound socket.
        int off = 0;  // "::" takes IPv4 as well
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, address, length) != 0) {
        std::string text = errnoText("bind");
        ::close(fd);
        throw QuicTransportError(text);
    }
    return fd;
}
}  // namespace vellox::platform
