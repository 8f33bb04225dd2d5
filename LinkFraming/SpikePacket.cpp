/*
 * Turns one pen sample into its 36 bytes and back. Both decoders run parse, which stops at the
 * first failed check and notes it in a Failure owned by the caller; decode turns that note into a
 * thrown DecodeError, and decodeOrNil drops it. Encoding checks nothing, so a packet with a field
 * out of range yields bytes that parse refuses.
 */
#include "LinkFraming/SpikePacket.h"

#include <bit>
#include <cmath>
#include <utility>

namespace vellox::framing {

namespace {

using DecodeError = SpikePacket::DecodeError;

// The first failure of a decode, kept without allocating so that refusing bytes stays cheap.
struct Failure {
    DecodeError::Reason reason = DecodeError::Reason::wrongSize;
    std::size_t byteCount = 0;
    uint8_t kindByte = 0;
    // Points only at string literals, so it stays valid after parse returns; the text is copied
    // when a DecodeError is built.
    const char* field = "";
};

// Puts the lowest byte first whatever the host's byte order: 30 58 4C 56 gives 0x564C5830. There
// is no bounds check, so callers must make sure that offset + 4 bytes exist.
uint32_t readU32(std::span<const uint8_t> bytes, std::size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

// Reinterprets the bits and does not convert the number: 0x3F800000 becomes 1.0, not about a
// billion.
float readF32(std::span<const uint8_t> bytes, std::size_t offset) {
    return std::bit_cast<float>(readU32(bytes, offset));
}

void writeU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

void writeF32(std::vector<uint8_t>& out, float value) {
    writeU32(out, std::bit_cast<uint32_t>(value));
}

std::optional<SpikePacket> parse(std::span<const uint8_t> bytes, Failure& failure) {
    // Every fixed offset below relies on this exact size; the last float occupies bytes 32 to 35.
    if (bytes.size() != SpikePacket::byteCount) {
        failure = {DecodeError::Reason::wrongSize, bytes.size(), 0, ""};
        return std::nullopt;
    }
    if (readU32(bytes, 0) != SpikePacket::magic) {
        failure = {DecodeError::Reason::wrongMagic, 0, 0, ""};
        return std::nullopt;
    }
    const uint8_t kindByte = bytes[8];
    // Tested before the cast below, so that a packet's kind is one of the four enumerators.
    if (kindByte > 3) {
        failure = {DecodeError::Reason::unknownKind, 0, kindByte, ""};
        return std::nullopt;
    }

    SpikePacket packet;
    packet.sequence = readU32(bytes, 4);
    packet.kind = static_cast<SpikePacket::Kind>(kindByte);
    packet.stroke = bytes[9];
    packet.eraser = (bytes[10] & 0x01) != 0;  // other flag bits and byte 11 are not looked at
    packet.x = readF32(bytes, 12);
    packet.y = readF32(bytes, 16);
    packet.pressure = readF32(bytes, 20);
    packet.tiltX = readF32(bytes, 24);
    packet.tiltY = readF32(bytes, 28);
    packet.rotationDegrees = readF32(bytes, 32);

    // Every float is tested for finiteness before any range.
    const std::pair<float, const char*> floats[] = {
        {packet.x, "x"},         {packet.y, "y"},         {packet.pressure, "pressure"},
        {packet.tiltX, "tiltX"}, {packet.tiltY, "tiltY"}, {packet.rotationDegrees, "rotation"},
    };
    // Kept apart from the range loops so that finiteness wins: with x = 2 and tiltY NaN, the
    // failure is notFinite for tiltY, not outOfRange for x.
    for (const auto& [value, name] : floats) {
        if (!std::isfinite(value)) {
            failure = {DecodeError::Reason::notFinite, 0, 0, name};
            return std::nullopt;
        }
    }
    const std::pair<float, const char*> unitValues[] = {
        {packet.x, "x"}, {packet.y, "y"}, {packet.pressure, "pressure"}};
    for (const auto& [value, name] : unitValues) {
        if (!(value >= 0 && value <= 1)) {  // -0 passes
            failure = {DecodeError::Reason::outOfRange, 0, 0, name};
            return std::nullopt;
        }
    }
    const std::pair<float, const char*> tilts[] = {{packet.tiltX, "tiltX"},
                                                   {packet.tiltY, "tiltY"}};
    // Tilts may be negative, so the magnitude is tested. Rotation has no range test and only needs
    // to be finite.
    for (const auto& [value, name] : tilts) {
        if (!(std::fabs(value) <= 1)) {
            failure = {DecodeError::Reason::outOfRange, 0, 0, name};
            return std::nullopt;
        }
    }
    return packet;
}

}  // namespace

// The message is built here in full, so what() can return a pointer into the stored string without
// allocating or throwing.
DecodeError DecodeError::wrongSize(std::size_t byteCount) {
    DecodeError error(Reason::wrongSize);
    error.byteCount_ = byteCount;
    error.description_ = "pen packet has " + std::to_string(byteCount) + " bytes, not 36";
    return error;
}

DecodeError DecodeError::unknownKind(uint8_t kindByte) {
    DecodeError error(Reason::unknownKind);
    error.kindByte_ = kindByte;
    error.description_ = "pen packet has the unknown kind " + std::to_string(kindByte);
    return error;
}

DecodeError DecodeError::notFinite(std::string field) {
    DecodeError error(Reason::notFinite);
    error.field_ = std::move(field);
    error.description_ = "pen packet " + error.field_ + " is not finite";
    return error;
}

DecodeError DecodeError::outOfRange(std::string field) {
    DecodeError error(Reason::outOfRange);
    error.field_ = std::move(field);
    error.description_ = "pen packet " + error.field_ + " is out of range";
    return error;
}

DecodeError DecodeError::wrongMagic() {
    DecodeError error(Reason::wrongMagic);
    error.description_ = "not a pen packet (wrong magic)";
    return error;
}

// The description is left out because it follows from the four fields compared. Fields a reason
// does not use keep their defaults and so compare equal.
bool DecodeError::operator==(const DecodeError& other) const {
    return reason_ == other.reason_ && byteCount_ == other.byteCount_ &&
           kindByte_ == other.kindByte_ && field_ == other.field_;
}

bool SpikePacket::matches(std::span<const uint8_t> bytes) {
    // The size test must stay first: it short-circuits, which keeps readU32 from reading past a
    // span shorter than 4 bytes.
    return bytes.size() == byteCount && readU32(bytes, 0) == magic;
}

SpikePacket SpikePacket::decode(std::span<const uint8_t> bytes) {
    Failure failure;
    // The error strings are built only after parse has failed, so a good packet costs no
    // allocation.
    if (auto packet = parse(bytes, failure)) return *packet;
    switch (failure.reason) {
    case DecodeError::Reason::wrongSize: throw DecodeError::wrongSize(failure.byteCount);
    case DecodeError::Reason::wrongMagic: throw DecodeError::wrongMagic();
    case DecodeError::Reason::unknownKind: throw DecodeError::unknownKind(failure.kindByte);
    case DecodeError::Reason::notFinite: throw DecodeError::notFinite(failure.field);
    case DecodeError::Reason::outOfRange: throw DecodeError::outOfRange(failure.field);
    }
    // The cases above cover all five reasons; this throw gives the function an end on the path
    // after the switch.
    throw DecodeError::wrongMagic();
}

std::optional<SpikePacket> SpikePacket::decodeOrNil(std::span<const uint8_t> bytes) {
    // parse needs somewhere to note the reason, but nobody reads it here, and no error text is
    // built.
    Failure failure;
    return parse(bytes, failure);
}

std::vector<uint8_t> SpikePacket::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    // The order of writes is the layout, since parse reads by offset: 4 + 4 + 4 single bytes + 6 *
    // 4 = 36.
    writeU32(out, magic);
    writeU32(out, sequence);
    out.push_back(static_cast<uint8_t>(kind));
    out.push_back(stroke);
    out.push_back(eraser ? 1 : 0);
    out.push_back(0);
    for (float value : {x, y, pressure, tiltX, tiltY, rotationDegrees})
        writeF32(out, value);
    return out;
}

}  // namespace vellox::framing
