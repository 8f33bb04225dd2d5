#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vellox::link {

// Reads little-endian fields from the front of a byte span; the decoders of the link protocol use
// it field by field. A read that would run past the end throws LinkWireError::truncated() and
// leaves the offset where it was. The reader does not own the bytes: they must outlive it.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // A temporary array would die before the reader is used.
    explicit ByteReader(std::vector<uint8_t>&&) = delete;

    uint8_t readByte();
    uint16_t readUInt16LE();
    uint32_t readUInt32LE();
    uint64_t readUInt64LE();
    // The next count bytes as a new array; a negative count is truncated too.
    std::vector<uint8_t> read(int64_t count);
    // The next count bytes without a copy.
    std::span<const uint8_t> view(std::size_t count);

    std::size_t remaining() const { return bytes_.size() - offset_; }
    std::size_t offset() const { return offset_; }
    std::span<const uint8_t> bytes() const { return bytes_; }

    // The last step of every decoder: bytes left over throw trailingBytes with their number.
    void finish() const;

private:
    std::span<const uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// The writing side: appends little-endian fields to a byte array.
inline void appendUInt16LE(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void appendUInt32LE(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

inline void appendUInt64LE(std::vector<uint8_t>& out, uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

inline void appendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + bytes.size());
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

}  // namespace vellox::link
