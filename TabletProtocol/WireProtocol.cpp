/*
 * Turns raw wire bytes into the protocol's enumerations, and message types into the names used in
 * error texts. A byte that stands for no case comes back as nullopt instead of raising an error;
 * WireReader::readEnum accepts a mapping of this shape and turns nullopt into unknownEnumValue.
 * The functions keep no state, so they may be called in any order.
 */
#include "TabletProtocol/WireProtocol.h"

namespace vellox::protocol {

std::optional<PeerRole> peerRoleFromRaw(uint8_t raw) {
    // The range test has to come before the cast: a uint8_t enumeration can hold any byte, so 3
    // would otherwise become a PeerRole that no case names.
    if (raw == 1 || raw == 2) return static_cast<PeerRole>(raw);
    return std::nullopt;
}

std::optional<Lane> laneFromRaw(uint8_t raw) {
    if (raw >= 1 && raw <= 5) return static_cast<Lane>(raw);
    return std::nullopt;
}

std::optional<MessageType> messageTypeFromRaw(uint8_t code) {
    // The codes have gaps (0x05 is followed by 0x10), so a plain range test would let unlisted
    // bytes through. A new type must also be added to allMessageTypes, or its code is refused
    // here.
    for (MessageType type : allMessageTypes) {
        if (static_cast<uint8_t>(type) == code) return type;
    }
    return std::nullopt;
}

const char* name(MessageType type) {
    switch (type) {
    case MessageType::hello: return "hello";
    case MessageType::helloAck: return "helloAck";
    case MessageType::ping: return "ping";
    case MessageType::pong: return "pong";
    case MessageType::goodbye: return "goodbye";
    case MessageType::tabletConfig: return "tabletConfig";
    case MessageType::expressKeyLayout: return "expressKeyLayout";
    case MessageType::displayList: return "displayList";
    case MessageType::configAck: return "configAck";
    case MessageType::penSamples: return "penSamples";
    case MessageType::penPropertyUpdate: return "penPropertyUpdate";
    case MessageType::proximity: return "proximity";
    case MessageType::pencilInteraction: return "pencilInteraction";
    case MessageType::expressKeyEvent: return "expressKeyEvent";
    case MessageType::diagnosticsReport: return "diagnosticsReport";
    case MessageType::videoChunk: return "videoChunk";
    case MessageType::videoKeyframeRequest: return "videoKeyframeRequest";
    }
    // Reached only by a value that matches no case, such as a byte cast without
    // messageTypeFromRaw.
    return "unknown";
}

}  // namespace vellox::protocol
