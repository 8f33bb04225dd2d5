#pragma once

#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PairingMessages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace vellox::link {

// One record of the Wi-Fi link's control stream: everything that must arrive, and in order. On the
// stream a record is its type byte, a reserved zero byte, the payload length (UInt16 LE) and the
// payload. Encoding and decoding check every field and throw the first LinkWireError met.
struct ControlRecord {
    static constexpr std::size_t headerLength = 4;
    static constexpr std::size_t maxPayload = 256;
    static constexpr std::size_t maxCommandBytes = 256;
    static constexpr std::size_t allowRequestMinPayload = AllowRequest::minBytes + 1;
    static constexpr std::size_t allowRequestMaxPayload = AllowRequest::maxBytes;
    static constexpr std::size_t nonceBytes = 32;
    static constexpr std::size_t penTransitionBytes = 56;
    // The least datagram payload an accepted hello-ack may carry: one format-1 pen datagram.
    static constexpr uint16_t minDatagramPayload = 56;

    enum class TypeID : uint8_t {
        hello = 1,
        helloAck = 2,
        ping = 3,
        pong = 4,
        goodbye = 5,
        pairRequest = 6,
        pairChallenge = 7,
        pairProof = 8,
        pairResult = 9,
        allowRequest = 10,
        allowChallenge = 11,
        allowReveal = 12,
        allowResult = 13,
        command = 16,
        penTransition = 17,
    };
    // The type of a raw byte, or nothing for 0, 14, 15 and 18 ... 255.
    static std::optional<TypeID> typeID(uint8_t rawValue);
    // The case name as the link's close texts use it: "hello", "helloAck", "penTransition".
    static std::string_view typeName(TypeID type);
    // The payload length of a fixed-length type; nothing for allowRequest and command.
    static std::optional<std::size_t> fixedLength(TypeID type);

    enum class HelloResult : uint8_t {
        accepted = 0,
        versionUnsupported = 1,
        controllerBusy = 2,
        datagramTooSmall = 3,
        pairingRequired = 4,
    };
    enum class GoodbyeReason : uint8_t {
        userDisconnect = 1,
        timeout = 2,
        protocolError = 3,
        replaced = 4,
        shutdown = 5,
    };

    struct Hello {
        VersionRange versions;  // the versions the iPad speaks
        uint16_t maxDatagramPayload = 0;
        bool operator==(const Hello&) const = default;
    };
    struct HelloAck {
        HelloResult result = HelloResult::accepted;
        std::optional<uint8_t> chosenVersion;  // present exactly when accepted
        VersionRange versions;                 // the range the Mac answers with
        uint16_t maxDatagramPayload = 0;       // the negotiated limit when accepted, else 0
        bool operator==(const HelloAck&) const = default;
    };
    struct Ping {
        uint32_t id = 0;
        uint64_t sentAt = 0;  // sender's monotonic nanoseconds
        bool operator==(const Ping&) const = default;
    };
    struct Pong {
        uint32_t id = 0;
        uint64_t pingSentAt = 0;
        bool operator==(const Pong&) const = default;
    };
    struct Goodbye {
        GoodbyeReason reason = GoodbyeReason::userDisconnect;
        bool operator==(const Goodbye&) const = default;
    };
    struct Command {
        std::vector<uint8_t> message;  // one link message, 1 ... 256 bytes, not looked into
        bool operator==(const Command&) const = default;
    };
    struct PairChallenge {
        uint8_t version = 0;
        std::vector<uint8_t> nonce;
        bool operator==(const PairChallenge&) const = default;
    };
    struct PairProof {
        std::vector<uint8_t> proof;
        bool operator==(const PairProof&) const = default;
    };
    struct PenTransition {
        std::vector<uint8_t> datagram;  // a format-1 pen datagram of 56 bytes
        bool operator==(const PenTransition&) const = default;
    };
    struct AllowChallenge {
        uint8_t version = 0;
        std::vector<uint8_t> nonce;
        bool operator==(const AllowChallenge&) const = default;
    };
    struct AllowReveal {
        std::vector<uint8_t> nonce;  // the iPad's nonce that opens its commitment
        bool operator==(const AllowReveal&) const = default;
    };

    using Value = std::variant<Hello, HelloAck, Ping, Pong, Goodbye, Command, PairRequest,
                               PairChallenge, PairProof, PairResult, PenTransition, AllowRequest,
                               AllowChallenge, AllowReveal, AllowResult>;
    Value value;

    TypeID typeID() const;

    // The record's stream bytes. Throws LinkWireError.
    std::vector<uint8_t> encode() const;

    struct Header {
        TypeID type;
        uint16_t length;
        bool operator==(const Header&) const = default;
    };
    // Reads the first four bytes as a header: type, then reserved byte, then length against the
    // type. Throws LinkWireError.
    static Header readHeader(std::span<const uint8_t> bytes);

    // Exactly one whole record. Throws LinkWireError.
    static ControlRecord decode(std::span<const uint8_t> bytes);

    bool operator==(const ControlRecord&) const = default;
};

}  // namespace vellox::link
