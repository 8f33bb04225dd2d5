/*
 * Encodes integers, identifiers and texts by appending them to one growing byte vector that is
 * held to a fixed limit. Numbers go through writeLittleEndian and byte runs through writeBytes,
 * and both ask reserveRoom before they touch the vector. Texts are written as a length followed by
 * their bytes, the layout that WireReader's matching text reads expect.
 */
#include "TabletProtocol/WireWriter.h"

#include "TabletProtocol/WireError.h"

#include <algorithm>
#include <string>

namespace vellox::protocol {

void WireWriter::reserveRoom(std::size_t adding, std::string_view field) const {
    // Testing adding against the limit first keeps limit_ - adding from wrapping below zero. With
    // a limit of 10 and 8 bytes held, adding 4 compares 8 with 6 and throws, reporting a count of
    // 12.
    if (adding > limit_ || bytes_.size() > limit_ - adding) {
        throw WireError(WireError::CountOutOfRange{
            std::string(field),
            static_cast<int64_t>(bytes_.size() + adding),
            {0, static_cast<int64_t>(limit_)},
        });
    }
}

template <class T> void WireWriter::writeLittleEndian(T value, std::string_view field) {
    // Room for the whole number is checked before its first byte, so a refused number is not left
    // half written.
    reserveRoom(sizeof(T), field);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WireWriter::writeU8(uint8_t value, std::string_view field) {
    writeLittleEndian(value, field);
}
void WireWriter::writeU16(uint16_t value, std::string_view field) {
    writeLittleEndian(value, field);
}
void WireWriter::writeU32(uint32_t value, std::string_view field) {
    writeLittleEndian(value, field);
}
void WireWriter::writeU64(uint64_t value, std::string_view field) {
    writeLittleEndian(value, field);
}

void WireWriter::writeBytes(std::span<const uint8_t> bytes, std::string_view field) {
    reserveRoom(bytes.size(), field);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void WireWriter::writeSessionID(const std::optional<platform::Uuid>& id) {
    // The temporary array lives until the call ends, long enough for writeBytes to copy it.
    // WireReader::readSessionID turns the 16 zero bytes back into nullopt.
    writeBytes(id ? id->bytes : platform::Uuid{}.bytes, "sessionID");
}

void WireWriter::writeText(const BoundedText& text) {
    const auto& rule = text.rule();
    const auto size = static_cast<int64_t>(text.utf8().size());
    // Only a rule whose maxBytes exceeds 255 can get here. The error carries the tighter bound:
    // 280 bytes under a maximum of 300 is reported against an upper bound of 255.
    if (size > 255) {
        throw WireError(WireError::CountOutOfRange{
            rule.field, size, {rule.minBytes, std::min<int64_t>(rule.maxBytes, 255)}});
    }
    writeU8(static_cast<uint8_t>(size), rule.field + ".length");
    writeBytes(text.utf8(), rule.field);
}

void WireWriter::writeLongText(const BoundedText& text) {
    const auto& rule = text.rule();
    const auto size = static_cast<int64_t>(text.utf8().size());
    // Same guard for the two-byte length: without it, the cast would turn 65536 into 0.
    if (size > 65535) {
        throw WireError(WireError::CountOutOfRange{
            rule.field, size, {rule.minBytes, std::min<int64_t>(rule.maxBytes, 65535)}});
    }
    writeU16(static_cast<uint16_t>(size), rule.field + ".length");
    writeBytes(text.utf8(), rule.field);
}

}  // namespace vellox::protocol
