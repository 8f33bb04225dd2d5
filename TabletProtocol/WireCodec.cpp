/*
 * Turns a frame into one byte vector and a received byte span back into a checked frame. Encoding
 * builds the payload first and then the header around it, because the header holds the payload's
 * length. Decoding runs decodeHeader, compares the declared length with the real size, then reads
 * the remaining header fields and the payload with a second reader. The message type found in the
 * header selects both the payload's size limit and its decoder.
 */
#include "TabletProtocol/WireCodec.h"

#include <algorithm>

#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol::WireCodec {

namespace {

// Room for every common frame without reallocating, without reserving the largest layouts.
constexpr std::size_t reserveCap = 2048;

}  // namespace

std::vector<uint8_t> encode(const Frame& frame) {
    const MessageType type = frame.message().type();
    const std::size_t limit = maxPayloadBytes(type);

    WireWriter payload(limit);
    payload.reserve(std::min(limit, reserveCap));
    // Calls the encode of whichever payload type the message holds, so every type in that variant
    // needs an encode taking a WireWriter.
    std::visit([&](const auto& p) { p.encode(payload); }, frame.message().payload());

    // The limit is widened by the header size, so a payload that just fits its own limit still
    // fits here.
    WireWriter writer(limit + WireProtocol::headerBytes);
    writer.reserve(std::min(limit + WireProtocol::headerBytes, reserveCap));
    writer.writeU8(WireProtocol::magicBytes[0], "u8");
    writer.writeU8(WireProtocol::magicBytes[1], "u8");
    writer.writeU8(WireProtocol::wireVersion, "u8");
    writer.writeU8(static_cast<uint8_t>(type), "u8");
    writer.writeU8(WireProtocol::messageVersion, "u8");
    writer.writeU8(0, "u8");
    // Known only now that the payload is complete. It counts the payload alone, without the
    // header.
    writer.writeU16(static_cast<uint16_t>(payload.count()), "u16");
    writer.writeSessionID(frame.sessionID());
    writer.writeU64(frame.sequence(), "u64");
    writer.writeU64(frame.sentAt().nanoseconds, "u64");
    writer.writeBytes(payload.bytes(), "payload");
    return std::move(writer).takeBytes();
}

FrameHeader decodeHeader(std::span<const uint8_t> bytes) {
    WireReader reader(bytes);
    const auto magic = reader.take(2, "magic");
    // Both indexes exist, since take has already refused an input shorter than two bytes.
    if (magic[0] != WireProtocol::magicBytes[0] || magic[1] != WireProtocol::magicBytes[1])
        throw WireError(WireError::BadMagic{});
    const uint8_t wireVersion = reader.readU8("wireVersion");
    if (wireVersion != WireProtocol::wireVersion)
        throw WireError(WireError::UnsupportedWireVersion{wireVersion});
    const uint8_t code = reader.readU8("messageType");
    const auto type = messageTypeFromRaw(code);
    if (!type) throw WireError(WireError::UnknownMessageType{code});
    const uint8_t messageVersion = reader.readU8("messageVersion");
    // The type is resolved before this check because the error names it. An unknown type with a
    // wrong version is therefore reported as the unknown type.
    if (messageVersion != WireProtocol::messageVersion)
        throw WireError(WireError::UnsupportedMessageVersion{*type, messageVersion});
    const uint8_t flags = reader.readU8("flags");
    if (flags != 0) throw WireError(WireError::ReservedFlagsSet{flags});
    const uint16_t length = reader.readU16("payloadLength");
    const std::size_t limit = maxPayloadBytes(*type);
    // Compares the declared length, not the bytes present, so an excessive claim is refused before
    // the real size matters.
    if (length > limit) {
        throw WireError(WireError::PayloadTooLarge{*type, length, static_cast<int64_t>(limit)});
    }
    return FrameHeader{*type, messageVersion, length};
}

// Expects the cursor at the first payload byte and leaves it wherever the chosen decoder stops.
// Unread bytes are not checked here; decode does that afterwards.
Message decodePayload(MessageType type, WireReader& reader) {
    switch (type) {
    case MessageType::hello: return Hello::decode(reader);
    case MessageType::helloAck: return HelloAck::decode(reader);
    case MessageType::ping: return Ping::decode(reader);
    case MessageType::pong: return Pong::decode(reader);
    case MessageType::goodbye: return Goodbye::decode(reader);
    case MessageType::tabletConfig: return TabletConfig::decode(reader);
    case MessageType::expressKeyLayout: return ExpressKeyLayout::decode(reader);
    case MessageType::displayList: return DisplayList::decode(reader);
    case MessageType::configAck: return ConfigAck::decode(reader);
    case MessageType::penSamples: return PenSamples::decode(reader);
    case MessageType::penPropertyUpdate: return PenPropertyUpdate::decode(reader);
    case MessageType::proximity: return ProximityChange::decode(reader);
    case MessageType::pencilInteraction: return PencilInteraction::decode(reader);
    case MessageType::expressKeyEvent: return ExpressKeyEvent::decode(reader);
    case MessageType::diagnosticsReport: return DiagnosticsReport::decode(reader);
    case MessageType::videoChunk: return VideoChunk::decode(reader);
    case MessageType::videoKeyframeRequest: return VideoKeyframeRequest::decode(reader);
    }
    // Reached only by a value that no case names, such as a number cast to the enum. With no
    // default label, compilers can warn when a new message type lacks a case.
    throw WireError(WireError::UnknownMessageType{static_cast<uint8_t>(type)});
}

Frame decode(std::span<const uint8_t> bytes) {
    const auto size = static_cast<int64_t>(bytes.size());
    // Comes before any parsing, so an oversized input gives this error whatever its header says. A
    // frame of exactly the limit passes.
    if (bytes.size() > WireLimits::maxFrameBytes) {
        throw WireError(
            WireError::FrameTooLarge{size, static_cast<int64_t>(WireLimits::maxFrameBytes)});
    }
    const FrameHeader header = decodeHeader(bytes);
    const auto declared = static_cast<int64_t>(header.payloadLength);
    const auto headerBytes = static_cast<int64_t>(WireProtocol::headerBytes);
    // With the 40-byte header, a declared length of 10 needs exactly 50 bytes; 49 bytes report an
    // actual length of 9. The arithmetic is signed because an input of 30 bytes can pass
    // decodeHeader and then reports -10.
    if (size != declared + headerBytes) {
        throw WireError(WireError::PayloadLengthMismatch{declared, size - headerBytes});
    }
    // Starts at sessionID, since decodeHeader has used the 8 bytes before it. The length check
    // above guarantees that the rest of the header is present.
    WireReader reader(bytes, 8);
    auto sessionID = reader.readSessionID();
    const uint64_t sequence = reader.readU64("sequence");
    const MonotonicInstant sentAt{reader.readU64("sentAt")};
    Message message = decodePayload(header.type, reader);
    // The size agreed with the header, but a decoder may still need fewer bytes than were
    // declared.
    if (!reader.isAtEnd()) {
        throw WireError(
            WireError::TrailingBytes{header.type, static_cast<int64_t>(reader.remaining())});
    }
    return Frame(sessionID, sequence, sentAt, std::move(message));
}

}  // namespace vellox::protocol::WireCodec
