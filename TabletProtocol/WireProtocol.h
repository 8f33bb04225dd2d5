#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The framed tablet message protocol's shared vocabulary: constants, limits, peer roles, lanes
// and the catalogue of message types. The protocol is shared with the iPad app; this program's
// own links carry link messages instead, but the error type and measures built on these serve
// both.
namespace vellox::protocol {

namespace WireProtocol {
// "VX": 'V' is the high byte and comes first on the wire.
inline constexpr uint16_t magic = 0x5658;
inline constexpr std::array<uint8_t, 2> magicBytes = {'V', 'X'};
inline constexpr uint8_t wireVersion = 1;
// The wire versions this side offers in a handshake (a closed range).
inline constexpr uint8_t supportedWireVersionsLower = 1;
inline constexpr uint8_t supportedWireVersionsUpper = 1;
inline constexpr std::size_t headerBytes = 40;
// The smallest maxDatagramBytes a handshake may announce.
inline constexpr std::size_t minDatagramBytes = 1200;
// Every message type is at message version 1.
inline constexpr uint8_t messageVersion = 1;
}  // namespace WireProtocol

// Which end of the connection sent a message.
enum class PeerRole : uint8_t { iPad = 1, mac = 2 };
inline constexpr std::array<PeerRole, 2> allPeerRoles = {PeerRole::iPad, PeerRole::mac};
std::optional<PeerRole> peerRoleFromRaw(uint8_t raw);

// A small set of peer roles.
struct PeerRoles {
    uint8_t bits = 0;

    static constexpr PeerRoles of(PeerRole role) {
        return {static_cast<uint8_t>(1u << static_cast<uint8_t>(role))};
    }
    static constexpr PeerRoles both() {
        return {static_cast<uint8_t>(of(PeerRole::iPad).bits | of(PeerRole::mac).bits)};
    }
    constexpr bool contains(PeerRole role) const { return (bits & of(role).bits) != 0; }

    bool operator==(const PeerRoles&) const = default;
};

enum class Delivery : uint8_t { reliableOrdered, datagram };

enum class Lane : uint8_t {
    control = 1,
    inputTransition = 2,
    inputStream = 3,
    video = 4,
    diagnostics = 5
};
inline constexpr std::array<Lane, 5> allLanes = {Lane::control, Lane::inputTransition,
                                                 Lane::inputStream, Lane::video, Lane::diagnostics};
std::optional<Lane> laneFromRaw(uint8_t raw);
constexpr Delivery delivery(Lane lane) {
    return lane == Lane::inputStream || lane == Lane::video ? Delivery::datagram
                                                            : Delivery::reliableOrdered;
}

// The wire code of each message type; a code not listed names no message type.
enum class MessageType : uint8_t {
    hello = 0x01,
    helloAck = 0x02,
    ping = 0x03,
    pong = 0x04,
    goodbye = 0x05,
    tabletConfig = 0x10,
    expressKeyLayout = 0x11,
    displayList = 0x12,
    configAck = 0x13,
    penSamples = 0x20,
    penPropertyUpdate = 0x21,
    proximity = 0x22,
    pencilInteraction = 0x23,
    expressKeyEvent = 0x24,
    diagnosticsReport = 0x40,
    videoChunk = 0x60,
    videoKeyframeRequest = 0x61,
};

inline constexpr std::array<MessageType, 17> allMessageTypes = {
    MessageType::hello,
    MessageType::helloAck,
    MessageType::ping,
    MessageType::pong,
    MessageType::goodbye,
    MessageType::tabletConfig,
    MessageType::expressKeyLayout,
    MessageType::displayList,
    MessageType::configAck,
    MessageType::penSamples,
    MessageType::penPropertyUpdate,
    MessageType::proximity,
    MessageType::pencilInteraction,
    MessageType::expressKeyEvent,
    MessageType::diagnosticsReport,
    MessageType::videoChunk,
    MessageType::videoKeyframeRequest,
};

std::optional<MessageType> messageTypeFromRaw(uint8_t code);

// The lane a message of this type takes by default (a pen-samples message that opens or closes a
// stroke leaves it).
constexpr Lane lane(MessageType type) {
    switch (type) {
    case MessageType::penSamples:
    case MessageType::penPropertyUpdate: return Lane::inputStream;
    case MessageType::proximity:
    case MessageType::pencilInteraction:
    case MessageType::expressKeyEvent: return Lane::inputTransition;
    case MessageType::diagnosticsReport: return Lane::diagnostics;
    case MessageType::videoChunk: return Lane::video;
    default: return Lane::control;
    }
}

constexpr PeerRoles allowedSenders(MessageType type) {
    switch (type) {
    case MessageType::helloAck:
    case MessageType::displayList:
    case MessageType::configAck:
    case MessageType::videoChunk: return PeerRoles::of(PeerRole::mac);
    case MessageType::ping:
    case MessageType::pong:
    case MessageType::goodbye:
    case MessageType::diagnosticsReport: return PeerRoles::both();
    default: return PeerRoles::of(PeerRole::iPad);
    }
}

// An upper bound: decoders refuse a longer declared payload and encoders write into a writer
// capped at it. Fixed-size payloads have exactly this length.
constexpr std::size_t maxPayloadBytes(MessageType type) {
    switch (type) {
    case MessageType::hello: return 41;
    case MessageType::helloAck: return 43;
    case MessageType::ping: return 4;
    case MessageType::pong: return 20;
    case MessageType::goodbye: return 1;
    case MessageType::tabletConfig: return 41;
    case MessageType::expressKeyLayout: return 4695;
    case MessageType::displayList: return 1509;
    case MessageType::configAck: return 7;
    case MessageType::penSamples: return 737;
    case MessageType::penPropertyUpdate: return 34;
    case MessageType::proximity: return 9;
    case MessageType::pencilInteraction: return 28;
    case MessageType::expressKeyEvent: return 14;
    case MessageType::diagnosticsReport: return 216;
    case MessageType::videoChunk: return 1160;
    case MessageType::videoKeyframeRequest: return 9;
    }
    return 0;
}

namespace WireLimits {
// Derived from the catalogue, so a new type with a larger payload raises both.
inline constexpr std::size_t maxPayloadBytes = [] {
    std::size_t largest = 0;
    for (MessageType type : allMessageTypes)
        largest = std::max(largest, vellox::protocol::maxPayloadBytes(type));
    return largest;
}();
inline constexpr std::size_t maxFrameBytes = maxPayloadBytes + WireProtocol::headerBytes;
}  // namespace WireLimits

// The case name, for error texts: "penSamples".
const char* name(MessageType type);

}  // namespace vellox::protocol
