/*
 * Ties a frame to the message it carries: type and lane are worked out from the payload in the
 * variant, and the frame's constructor uses the type, or a helloAck's result, to decide whether a
 * session identifier must be present.
 */
#include "TabletProtocol/Frame.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

MessageType Message::type() const {
    return std::visit(
        [](const auto& payload) -> MessageType {
            return std::decay_t<decltype(payload)>::messageType;
        },
        payload_);
}

Lane Message::lane() const {
    if (const auto* samples = std::get_if<PenSamples>(&payload_))
        return samples->containsTransition() ? Lane::inputTransition : Lane::inputStream;
    return vellox::protocol::lane(type());
}

namespace {

bool needsSession(const Message& message) {
    switch (message.type()) {
    case MessageType::hello:
        // The session does not exist yet.
        return false;
    case MessageType::helloAck:
        // The Mac opens the session by accepting.
        return message.get<HelloAck>()->result() == HelloResult::accepted;
    default: return true;
    }
}

}  // namespace

Frame::Frame(std::optional<platform::Uuid> sessionID, uint64_t sequence, MonotonicInstant sentAt,
             Message message)
    : sessionID_(sessionID), sequence_(sequence), sentAt_(sentAt), message_(std::move(message)) {
    if (sequence == 0) throw WireError(WireError::ZeroSequence{});
    // Tests the member because the parameter was moved from above. An accepted helloAck without an
    // identifier throws, and so does a refused one that carries an identifier.
    if (sessionID_.has_value() != needsSession(message_))
        throw WireError(WireError::SessionRule{message_.type()});
}

}  // namespace vellox::protocol
