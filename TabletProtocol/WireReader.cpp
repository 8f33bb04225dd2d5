/*
 * Decodes integers, identifiers and texts by moving one cursor forward through a borrowed byte
 * array. The shared path is take, which checks the bounds and advances the cursor; the numeric
 * reads assemble its bytes, and the text reads first get a length and then take that many bytes.
 * Order matters to callers, since each successful read starts where the previous one ended.
 */
#include "TabletProtocol/WireReader.h"

#include <algorithm>

namespace vellox::protocol {

std::span<const uint8_t> WireReader::take(int64_t count, std::string_view field) {
    // The count is compared with what remains, not added to the cursor, so a huge count cannot
    // overflow the sum. The sign is tested before the cast to unsigned.
    if (count < 0 || static_cast<uint64_t>(count) > remaining()) {
        throw WireError(WireError::Truncated{std::string(field)});
    }
    auto taken = bytes_.subspan(cursor_, static_cast<std::size_t>(count));
    cursor_ += taken.size();
    return taken;
}

template <class T> T WireReader::readLittleEndian(std::string_view field) {
    auto taken = take(sizeof(T), field);
    T value = 0;
    // The lowest byte comes first: 0x34 0x12 gives 0x34, then 0x12 shifted by 8 is merged in for
    // 0x1234.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>(value | static_cast<T>(taken[i]) << (8 * i));
    return value;
}

uint8_t WireReader::readU8(std::string_view field) {
    return readLittleEndian<uint8_t>(field);
}
uint16_t WireReader::readU16(std::string_view field) {
    return readLittleEndian<uint16_t>(field);
}
uint32_t WireReader::readU32(std::string_view field) {
    return readLittleEndian<uint32_t>(field);
}
uint64_t WireReader::readU64(std::string_view field) {
    return readLittleEndian<uint64_t>(field);
}

std::optional<platform::Uuid> WireReader::readSessionID() {
    auto taken = take(16, "sessionID");
    platform::Uuid id;
    std::copy(taken.begin(), taken.end(), id.bytes.begin());
    if (id == platform::Uuid{}) return std::nullopt;
    return id;
}

BoundedText WireReader::readText(const TextRule& rule) {
    const uint8_t length = readU8(rule.field + ".length");
    // Missing bytes are reported before a bad length: for a 1 to 32 byte rule, a length of 40 with
    // 10 bytes left is truncated, not countOutOfRange.
    auto text = take(length, rule.field);
    // The bounded text's own checks run in the wire order: count, UTF-8, charset.
    return BoundedText(text, rule);
}

BoundedText WireReader::readLongText(const TextRule& rule) {
    const uint16_t length = readU16(rule.field + ".length");
    // Only the upper bound is tested here; a length below minBytes is left to the BoundedText
    // constructor.
    if (length > rule.maxBytes) {
        throw WireError(
            WireError::CountOutOfRange{rule.field, length, {rule.minBytes, rule.maxBytes}});
    }
    auto text = take(length, rule.field);
    return BoundedText(text, rule);
}

}  // namespace vellox::protocol
