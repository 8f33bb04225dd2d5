#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "DisplayCore/VideoMessage.h"

namespace vellox::display {

// The writer and whole-message readers of the video channel. Readers check field by field in wire
// order and throw the first VideoChannelError; no input makes them read outside their range.
namespace VideoChannelCodec {

struct Header {
    VideoMessageKind kind{};
    uint32_t length = 0;  // declared payload bytes, within the kind's limit
    bool operator==(const Header&) const = default;
};

std::vector<uint8_t> encode(const VideoMessage& message);

// The first 8 bytes: truncated("header"), badMagic, unsupportedVersion, unknownKind,
// payloadTooLarge, in that order. The sender is the caller's to check.
Header decodeHeader(std::span<const uint8_t> bytes);

// Exactly one payload of the kind; bytes left over are trailingBytes.
VideoMessage decodePayload(VideoMessageKind kind, std::span<const uint8_t> payload);

// One whole message that another layer has delimited (the plaintext of a sealed message), read by
// the side playing `local`: nested hellos and sealed messages, and kinds `local` itself sends, are
// refused.
VideoMessage decode(std::span<const uint8_t> bytes, VideoPeer local);

}  // namespace VideoChannelCodec

}  // namespace vellox::display
