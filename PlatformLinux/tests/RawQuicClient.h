#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

// A bare ngtcp2 client for tests that need a peer doing what the transport itself never does:
// stream bytes in the same datagram as its TLS Finished, or a close with a reason phrase of its
// own. Driven by hand: pump() reads what arrived, runs its timers and writes. Loopback only.
class RawQuicClient {
public:
    RawQuicClient(uint16_t port, const QuicIdentity& identity, const std::string& alpn);
    ~RawQuicClient();
    RawQuicClient(const RawQuicClient&) = delete;
    RawQuicClient& operator=(const RawQuicClient&) = delete;

    // Bytes for a stream opened the moment the handshake completes, so they leave together with
    // the Finished that completes it.
    void sendWithFinished(std::vector<uint8_t> bytes);
    void pump();
    bool handshakeCompleted() const;
    bool sawStreamDataLeave() const;
    // Closes with an application error code and the reason phrase, as given.
    void close(uint64_t code, std::string_view reason);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// First Initials of new connections, each with fresh connection IDs, sent from one UDP socket
// that never answers: the flood a spoofing or careless host sends.
class InitialFlood {
public:
    explicit InitialFlood(uint16_t port);
    ~InitialFlood();
    InitialFlood(const InitialFlood&) = delete;
    InitialFlood& operator=(const InitialFlood&) = delete;

    void send(std::size_t count);
    // Reads the server's answers that arrived so far.
    void collect();

    std::size_t sent = 0;
    std::size_t retries = 0;  // Retry packets
    // Connections of ours the server answered with a handshake flight (each one a TLS session).
    std::size_t handshakesAnswered() const { return answered.size(); }

private:
    int fd = -1;
    std::vector<std::string> answered;
};

}  // namespace vellox::platform
