#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/Uuid.h"
#include "TabletProtocol/BoundedText.h"

namespace vellox::protocol {

// Appends little-endian fields to a byte array that may never grow past its limit. Every write
// checks first: when the bytes held plus the bytes to add would exceed the limit it throws
// WireError countOutOfRange(field, the count it would have reached, 0...limit) and writes
// nothing, so after a throw the writer holds exactly what it held before.
//
// Payload encoders name numbers by their width ("u8", "u16", "u32", "u64"); a text's length is
// named "<field>.length" and its bytes "<field>".
class WireWriter {
public:
    explicit WireWriter(std::size_t limit) : limit_(limit) {}

    // Reserves room up front so that the writes that follow append without reallocating.
    void reserve(std::size_t capacity) { bytes_.reserve(capacity); }

    void writeU8(uint8_t value, std::string_view field);
    void writeU16(uint16_t value, std::string_view field);
    void writeU32(uint32_t value, std::string_view field);
    void writeU64(uint64_t value, std::string_view field);
    void writeBytes(std::span<const uint8_t> bytes, std::string_view field);

    // 16 bytes in the order of the identifier's text form, or 16 zero bytes for none (so the
    // all-zero identifier cannot be sent). Field "sessionID".
    void writeSessionID(const std::optional<platform::Uuid>& id);

    // A one-byte length, then the bytes. A text of 256 bytes or more cannot be told by one byte
    // and throws countOutOfRange(rule field) rather than writing a wrapped length.
    void writeText(const BoundedText& text);
    // A two-byte length, then the bytes.
    void writeLongText(const BoundedText& text);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> takeBytes() && { return std::move(bytes_); }
    std::size_t count() const { return bytes_.size(); }
    std::size_t limit() const { return limit_; }

    bool operator==(const WireWriter&) const = default;

private:
    void reserveRoom(std::size_t adding, std::string_view field) const;
    template <class T> void writeLittleEndian(T value, std::string_view field);

    std::vector<uint8_t> bytes_;
    std::size_t limit_;
};

}  // namespace vellox::protocol
