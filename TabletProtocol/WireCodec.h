#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "TabletProtocol/Frame.h"
#include "TabletProtocol/WireReader.h"

// Frames to bytes and bytes to validated frames. Frame layout, little-endian:
//   0 'V', 1 'X', 2 wireVersion 1, 3 messageType, 4 messageVersion 1, 5 flags 0,
//   6 u16 payloadLength, 8 sessionID (16 bytes, zero for none), 24 u64 sequence, 32 u64 sentAt,
//   40 payload
// Every failure is a WireError; decoding checks size, header fields in header order, length
// agreement, the fields after the first 8 bytes, the payload, trailing bytes and the frame rules,
// so each malformed input has exactly one reported error.
namespace vellox::protocol::WireCodec {

// The payload is capped at its type's maximum, so the encoder never emits a frame it would
// refuse.
std::vector<uint8_t> encode(const Frame& frame);

Frame decode(std::span<const uint8_t> bytes);

// Reads only the first 8 bytes; a shorter input is truncated naming the first field it lacks.
FrameHeader decodeHeader(std::span<const uint8_t> bytes);

// The decoder of that type's payload, reading from the reader's cursor.
Message decodePayload(MessageType type, WireReader& reader);

}  // namespace vellox::protocol::WireCodec
