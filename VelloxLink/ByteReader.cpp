/*
 * Takes integers and byte runs off a span by moving one offset forward. The multi-byte reads go
 * through view, which checks the bounds before it moves the offset.
 */
#include "VelloxLink/ByteReader.h"

#include "VelloxLink/LinkWireError.h"

namespace vellox::link {

uint8_t ByteReader::readByte() {
    if (remaining() < 1) throw LinkWireError::truncated();
    return bytes_[offset_++];
}

uint16_t ByteReader::readUInt16LE() {
    auto field = view(2);
    return static_cast<uint16_t>(field[0] | (field[1] << 8));
}

uint32_t ByteReader::readUInt32LE() {
    auto field = view(4);
    uint32_t value = 0;
    // Runs from the last byte to the first, so 78 56 34 12 becomes 0x12345678.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | field[static_cast<std::size_t>(i)];
    return value;
}

uint64_t ByteReader::readUInt64LE() {
    auto field = view(8);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | field[static_cast<std::size_t>(i)];
    return value;
}

std::vector<uint8_t> ByteReader::read(int64_t count) {
    // Checked before the cast, which would turn a negative count into a huge one.
    if (count < 0) throw LinkWireError::truncated();
    auto field = view(static_cast<std::size_t>(count));
    return {field.begin(), field.end()};
}

std::span<const uint8_t> ByteReader::view(std::size_t count) {
    // Compares with what is left instead of adding to the offset, so a huge count cannot wrap
    // round.
    if (count > remaining()) throw LinkWireError::truncated();
    auto field = bytes_.subspan(offset_, count);
    offset_ += count;
    return field;
}

void ByteReader::finish() const {
    if (remaining() != 0) throw LinkWireError::trailingBytes(static_cast<int64_t>(remaining()));
}

}  // namespace vellox::link
