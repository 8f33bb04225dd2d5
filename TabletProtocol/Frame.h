#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Uuid.h"
#include "TabletProtocol/ConfigAck.h"
#include "TabletProtocol/DiagnosticsReport.h"
#include "TabletProtocol/DisplayList.h"
#include "TabletProtocol/ExpressKeyLayout.h"
#include "TabletProtocol/Handshake.h"
#include "TabletProtocol/PenSamples.h"
#include "TabletProtocol/PencilEvents.h"
#include "TabletProtocol/TabletConfig.h"
#include "TabletProtocol/VideoChunk.h"
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WirePayload.h"
#include "TabletProtocol/WireProtocol.h"

namespace vellox::protocol {

// Exactly one payload of the framed message set; its alternative names its message type.
class Message {
public:
    using Payload =
        std::variant<Hello, HelloAck, Ping, Pong, Goodbye, TabletConfig, ExpressKeyLayout,
                     DisplayList, ConfigAck, PenSamples, PenPropertyUpdate, ProximityChange,
                     PencilInteraction, ExpressKeyEvent, DiagnosticsReport, VideoChunk,
                     VideoKeyframeRequest>;

    template <WirePayload P>
    requires std::is_constructible_v<Payload, P> Message(P payload)
        : payload_(std::move(payload)) {}

    MessageType type() const;
    const Payload& payload() const { return payload_; }
    template <WirePayload P> const P* get() const { return std::get_if<P>(&payload_); }

    // Pen samples that open or close a stroke travel reliably; the rest of a stroke as
    // datagrams. Every other message takes its type's lane.
    Lane lane() const;

    bool operator==(const Message&) const = default;

private:
    Payload payload_;
};

// One message with the session it belongs to, the sender's sequence number on its lane and
// the sender's clock when it was sent.
class Frame {
public:
    // Throws zeroSequence for sequence 0, then sessionRule when the session identifier breaks its
    // type's rule: hello carries none, helloAck one exactly when it accepts, every other type one.
    Frame(std::optional<platform::Uuid> sessionID, uint64_t sequence, MonotonicInstant sentAt,
          Message message);

    const std::optional<platform::Uuid>& sessionID() const { return sessionID_; }
    uint64_t sequence() const { return sequence_; }
    MonotonicInstant sentAt() const { return sentAt_; }
    const Message& message() const { return message_; }
    Lane lane() const { return message_.lane(); }

    bool operator==(const Frame&) const = default;

private:
    std::optional<platform::Uuid> sessionID_;
    uint64_t sequence_;
    MonotonicInstant sentAt_;
    Message message_;
};

// What the first 8 bytes of a frame say. The whole frame is payloadLength + 40 bytes.
struct FrameHeader {
    MessageType type{};
    uint8_t messageVersion = WireProtocol::messageVersion;
    std::size_t payloadLength = 0;

    bool operator==(const FrameHeader&) const = default;
};

}  // namespace vellox::protocol
