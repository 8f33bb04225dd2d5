#pragma once

#include "LinkFraming/SpikePacket.h"
#include "Platform/MemoryPathMonitor.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxReceiver/MemoryLinkServer.h"
#include "VelloxReceiver/ReceiverServices.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vellox::receiver::testing {

// A fingerprint made of one repeated byte.
inline link::PeerFingerprint fingerprint(uint8_t seed) {
    std::array<uint8_t, link::PeerFingerprint::byteCount> bytes{};
    bytes.fill(seed);
    return link::PeerFingerprint(bytes);
}

// An encoded pen packet at (x, 0.5), pressed only in contact.
inline std::vector<uint8_t> packet(framing::SpikePacket::Kind kind, uint32_t sequence,
                                   float x = 0.5f) {
    framing::SpikePacket p;
    p.sequence = sequence;
    p.kind = kind;
    p.x = x;
    p.y = 0.5f;
    p.pressure = kind == framing::SpikePacket::Kind::contact ? 0.5f : 0.0f;
    return p.encode();
}

// Gives the services the in-memory path monitor and link servers, each kept where the test reads
// it as it is made.
inline void useMemoryLinks(ReceiverServices& services, platform::MemoryPathMonitor*& pathMonitor,
                           std::vector<MemoryLinkServer*>& servers) {
    services.pathMonitor = [&pathMonitor](platform::SerialQueue& on) {
        auto monitor = std::make_unique<platform::MemoryPathMonitor>(on);
        pathMonitor = monitor.get();
        return monitor;
    };
    services.linkServer = [&servers](const LinkServer::Parameters& parameters) {
        auto server = std::make_unique<MemoryLinkServer>(parameters);
        servers.push_back(server.get());
        return server;
    };
}

}  // namespace vellox::receiver::testing
