/*
 * Bridges two non-blocking UDP sockets: the front one, bound to loopback, faces the peer, and the
 * back one is connected to the far address. Read sources on the queue call fromPeer() and
 * fromFar(), which empty their socket and forward, drop or store what they read. The peer's
 * address is learned from its own packets, so nothing can go back to it before it has sent
 * something. Both directions share one buffer, the flags and the waiting list without a lock, so
 * calls must stay on that queue.
 */
#include "TestSupport/UdpRelay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace vellox::ipadsim {

std::unique_ptr<UdpRelay> UdpRelay::make(platform::SerialQueue& queue, const std::string& host,
                                         uint16_t port) {
    addrinfo hints{};
    // With numeric-only flags getaddrinfo() does no name lookup: a host such as "localhost" fails
    // here instead of waiting on a resolver.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return nullptr;
    const int family = found->ai_family;
    const int back = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Connecting a UDP socket sends nothing: it fixes the destination for send() and has the
    // kernel deliver only datagrams from that address.
    const bool connected = back >= 0 && ::connect(back, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);

    // The peer side listens on the loopback address of the same family, on a port of its own.
    const int front = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind() lets the kernel pick a free one, which getsockname()
    // then writes back here.
    sockaddr_storage local{};
    socklen_t length = 0;
    std::string loopback;
    if (family == AF_INET6) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&local);
        six->sin6_family = AF_INET6;
        six->sin6_addr = in6addr_loopback;
        length = sizeof *six;
        loopback = "::1";
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&local);
        four->sin_family = AF_INET;
        four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *four;
        loopback = "127.0.0.1";
    }
    const bool bound = front >= 0 &&
                       ::bind(front, reinterpret_cast<sockaddr*>(&local), length) == 0 &&
                       ::getsockname(front, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (!connected || !bound) {
        if (back >= 0) ::close(back);
        if (front >= 0) ::close(front);
        return nullptr;
    }
    const uint16_t frontPort = family == AF_INET6
                                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return std::unique_ptr<UdpRelay>(new UdpRelay(queue, front, back, loopback, frontPort));
}

UdpRelay::UdpRelay(platform::SerialQueue& queue, int front, int back, std::string host,
                   uint16_t port)
    : front(front), back(back), host_(std::move(host)), port_(port) {
    // The closing callbacks copy the descriptor instead of going through `this`, so they do not
    // need the relay's members.
    frontSource = queue.readSource(
        front, [this] { fromPeer(); }, [fd = front] { ::close(fd); });
    backSource = queue.readSource(
        back, [this] { fromFar(); }, [fd = back] { ::close(fd); });
}

UdpRelay::~UdpRelay() {
    frontSource.reset();
    backSource.reset();
}

void UdpRelay::fromPeer() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    ssize_t n;
    // An empty datagram is valid and returns 0, so only a negative result, such as from a drained
    // socket, ends the loop.
    while ((n = ::recvfrom(front, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &length)) >= 0) {
        peer = from;
        peerLength = length;
        // recvfrom() overwrites the length with the size of the address it stored, so it needs the
        // full capacity again before the next call.
        length = sizeof from;
        if (isCut_) continue;
        if (held_) {
            waiting.emplace_back(true, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
            continue;
        }
        (void)::send(back, buffer.data(), static_cast<std::size_t>(n), 0);
    }
}

void UdpRelay::fromFar() {
    ssize_t n;
    while ((n = ::recv(back, buffer.data(), buffer.size(), 0)) >= 0) {
        if (isCut_ || !peer) continue;
        if (held_) {
            waiting.emplace_back(false, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
            continue;
        }
        (void)::sendto(front, buffer.data(), static_cast<std::size_t>(n), 0,
                       reinterpret_cast<const sockaddr*>(&*peer), peerLength);
    }
}

void UdpRelay::release() {
    held_ = false;
    for (const auto& [toFar, bytes] : waiting) {
        if (toFar) {
            (void)::send(back, bytes.data(), bytes.size(), 0);
        } else if (peer) {
            (void)::sendto(front, bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&*peer), peerLength);
        }
    }
    waiting.clear();
}

}  // namespace vellox::ipadsim
