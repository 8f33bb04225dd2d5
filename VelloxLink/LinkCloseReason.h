#pragma once

#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PairingMessages.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>

namespace vellox::link {

// What the two sides of one Wi-Fi link agreed in the hello: the version and the largest datagram
// payload.
struct LinkNegotiated {
    uint8_t version = 0;
    int64_t maxDatagramPayload = 0;

    bool operator==(const LinkNegotiated&) const = default;
};

// Why a Wi-Fi link ended. The receiver turns it into words for the user and the log.
struct LinkCloseReason {
    // This side closed the link itself.
    struct Local {
        ControlRecord::GoodbyeReason reason;
        bool operator==(const Local&) const = default;
    };
    // The other side said goodbye.
    struct PeerGoodbye {
        ControlRecord::GoodbyeReason reason;
        bool operator==(const PeerGoodbye&) const = default;
    };
    // The Mac refused the hello; peerVersions is the range its hello-ack carried.
    struct Refused {
        ControlRecord::HelloResult result;
        VersionRange peerVersions;
        bool operator==(const Refused&) const = default;
    };
    struct ProtocolError {
        std::string text;
        bool operator==(const ProtocolError&) const = default;
    };
    // The transport below the session went away.
    struct Transport {
        std::string text;
        bool operator==(const Transport&) const = default;
    };
    struct PairingRefused {
        PairResult result;
        bool operator==(const PairingRefused&) const = default;
    };
    // The iPad found a pairing or allow exchange wanting; only its own session closes this way.
    struct PairingFailed {
        std::string text;
        bool operator==(const PairingFailed&) const = default;
    };
    struct AllowRefused {
        AllowResult result;
        bool operator==(const AllowRefused&) const = default;
    };
    struct HandshakeTimeout {
        bool operator==(const HandshakeTimeout&) const = default;
    };
    struct ControlTimeout {
        bool operator==(const ControlTimeout&) const = default;
    };
    // The transport's control lane overflowed; the session itself never closes this way.
    struct ControlQueueFull {
        bool operator==(const ControlQueueFull&) const = default;
    };
    // A path probe after a network change went unanswered.
    struct NetworkChanged {
        bool operator==(const NetworkChanged&) const = default;
    };

    using Value = std::variant<Local, PeerGoodbye, Refused, ProtocolError, Transport,
                               PairingRefused, PairingFailed, AllowRefused, HandshakeTimeout,
                               ControlTimeout, ControlQueueFull, NetworkChanged>;
    Value value;

    bool operator==(const LinkCloseReason&) const = default;
};

// A short developer's form, such as protocolError("unexpected hello record"); for logs and tests.
std::ostream& operator<<(std::ostream& out, const LinkCloseReason& reason);

}  // namespace vellox::link
