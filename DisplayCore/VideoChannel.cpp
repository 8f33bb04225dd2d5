/*
 * Converts raw bytes to the channel's enums and turns its errors into log text. The raw converters
 * return nothing for a number outside their enum, which lets the codec raise its own error.
 * VideoChannelError picks its wording by visiting the stored case.
 */
#include "DisplayCore/VideoChannel.h"

namespace vellox::display {

std::optional<VideoPeer> videoPeerFromRaw(uint8_t raw) {
    // Zero passes as either, so code that needs a definite side must exclude it itself, as the
    // hello reader does.
    if (raw > 2) return std::nullopt;
    return static_cast<VideoPeer>(raw);
}

std::optional<VideoMessageKind> videoMessageKindFromRaw(uint8_t raw) {
    // Kinds start at 1, so 0 and 9 both give nothing.
    if (raw < 1 || raw > 8) return std::nullopt;
    return static_cast<VideoMessageKind>(raw);
}

const char* name(VideoMessageKind kind) {
    switch (kind) {
    case VideoMessageKind::hello: return "hello";
    case VideoMessageKind::streamFormat: return "streamFormat";
    case VideoMessageKind::videoSlice: return "videoSlice";
    case VideoMessageKind::ping: return "ping";
    case VideoMessageKind::pong: return "pong";
    case VideoMessageKind::keyframeRequest: return "keyframeRequest";
    case VideoMessageKind::receiverReport: return "receiverReport";
    case VideoMessageKind::sealed: return "sealed";
    }
    return "unknown";
}

namespace {

struct Describe {
    std::string operator()(const VideoChannelError::UnsupportedVersion& e) const {
        return "unsupportedVersion(" + std::to_string(e.version) + ")";
    }
    std::string operator()(const VideoChannelError::UnknownKind& e) const {
        return "unknownKind(" + std::to_string(e.kind) + ")";
    }
    std::string operator()(const VideoChannelError::PayloadTooLarge& e) const {
        // A ping announcing 13 bytes reads payloadTooLarge(ping, 13, 12).
        return std::string("payloadTooLarge(") + name(e.kind) + ", " + std::to_string(e.length) +
               ", " + std::to_string(e.limit) + ")";
    }
    std::string operator()(const VideoChannelError::Truncated& e) const {
        return "truncated(\"" + e.field + "\")";
    }
    std::string operator()(const VideoChannelError::TrailingBytes& e) const {
        return "trailingBytes(" + std::to_string(e.count) + ")";
    }
    std::string operator()(const VideoChannelError::Invalid& e) const {
        return "invalid(\"" + e.text + "\")";
    }
    std::string operator()(const VideoChannelError::WrongSender& e) const {
        return std::string("wrongSender(") + name(e.kind) + ")";
    }
    std::string operator()(const VideoChannelError::BadMagic&) const { return "badMagic"; }
};

}  // namespace

// The text is built here so that what() can stay noexcept and return a lasting pointer. error_
// must remain declared before text_, because the visit reads it.
VideoChannelError::VideoChannelError(Case error)
    : error_(std::move(error)), text_(std::visit(Describe{}, error_)) {}

}  // namespace vellox::display
