#pragma once

// Constants and socket helpers shared by the ngtcp2 transport's classes. Internal to
// PlatformLinux: only its .cpp files include this header.

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

inline constexpr std::size_t cidLength = 18;
inline constexpr std::size_t maxUdpPayload = 1452;
inline constexpr std::size_t maxPacketsPerFlush = 64;
inline constexpr std::size_t maxHeldPackets = 64;       // packets kept while a verify answer is due
inline constexpr std::size_t maxEarlyDatagrams = 32;    // datagrams kept until the flow is opened
inline constexpr std::size_t maxQueuedDatagrams = 256;  // datagrams waiting for congestion room
inline constexpr std::size_t maxReadsPerTurn = 64;
inline constexpr uint8_t tlsAlertBadCertificate = 42;

// TLS 1.3 only, the QUIC way (no middlebox compatibility mode), P-256 and X25519 key shares.
inline constexpr const char* tlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:%DISABLE_TLS13_COMPAT_MODE";

// Random bytes from GnuTLS's generator; aborts when it fails (nothing safe can follow).
void randomFill(uint8_t* out, std::size_t length);
// A connection ID as a map key, held in place: looking a packet's connection up allocates
// nothing. QUIC connection IDs are at most 20 bytes; longer input is cut (no such ID is ever
// stored, so it finds nothing).
struct ConnectionIdKey {
    static constexpr std::size_t maxLength = 20;
    std::array<uint8_t, maxLength> bytes{};
    uint8_t length = 0;

    ConnectionIdKey() = default;
    ConnectionIdKey(const uint8_t* data, std::size_t size)
        : length(static_cast<uint8_t>(std::min(size, maxLength))) {
        std::copy_n(data, length, bytes.begin());
    }
    auto operator<=>(const ConnectionIdKey&) const = default;
    bool operator==(const ConnectionIdKey&) const = default;
};
// Numeric text of an IPv4 or IPv6 address; empty for any other family.
std::string addressText(const sockaddr* address);
uint16_t addressPort(const sockaddr* address);
bool isWildcard(const sockaddr* address);
bool sameHost(const sockaddr* a, const sockaddr* b);
// The interfaces that hold the local address.
std::vector<QuicInterface> interfacesFor(const sockaddr* local);
// Resolves a numeric address only: name lookups would block the queue.
std::pair<sockaddr_storage, socklen_t> numericAddress(const std::string& host, uint16_t port);
std::string errnoText(const char* what);
// A peer's close reason made fit for error texts and logs: printable ASCII only (no line breaks,
// terminal escapes or direction marks), at most maxPeerReasonLength characters, "..." when cut.
inline constexpr std::size_t maxPeerReasonLength = 64;
std::string peerReasonText(const uint8_t* reason, std::size_t length);
// A non-blocking UDP socket bound to the address; "::" takes IPv4 as well.
int openUdpSocket(const sockaddr* address, socklen_t length);

}  // namespace vellox::platform
