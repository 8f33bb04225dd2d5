#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Uuid.h"
#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

// Takes little-endian fields from a byte array at a cursor. A view: the bytes must outlive the
// reader, and takes return views into them. Every read names its field for the error it may
// raise; a failed take throws WireError truncated(field) and leaves the cursor where it was.
class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> bytes, std::size_t cursor = 0)
        : bytes_(bytes), cursor_(cursor < bytes.size() ? cursor : bytes.size()) {}

    // The next count bytes; a negative count or too few bytes left is truncated(field).
    std::span<const uint8_t> take(int64_t count, std::string_view field);

    uint8_t readU8(std::string_view field);
    uint16_t readU16(std::string_view field);
    uint32_t readU32(std::string_view field);
    uint64_t readU64(std::string_view field);

    // 16 bytes under "sessionID"; all zero reads as no identifier.
    std::optional<platform::Uuid> readSessionID();

    // A one-byte length ("<field>.length"), the bytes, then the rule's checks in order:
    // countOutOfRange for a length outside minBytes...maxBytes, invalidText for ill-formed UTF-8,
    // invalidText for a character outside the charset.
    BoundedText readText(const TextRule& rule);
    // A two-byte length. A length above maxBytes is countOutOfRange before any text byte is
    // taken, so an over-long long text is reported as such even when its bytes are missing.
    BoundedText readLongText(const TextRule& rule);

    // One enumeration byte through its raw-value mapping (a function from uint8_t to an optional
    // case); a byte that names no case throws unknownEnumValue(field, raw).
    template <class FromRaw> auto readEnum(std::string_view field, FromRaw fromRaw) {
        const uint8_t raw = readU8(field);
        auto value = fromRaw(raw);
        if (!value) throw WireError(WireError::UnknownEnumValue{std::string(field), raw});
        return *value;
    }

    std::span<const uint8_t> bytes() const { return bytes_; }
    std::size_t cursor() const { return cursor_; }
    std::size_t remaining() const { return bytes_.size() - cursor_; }
    bool isAtEnd() const { return cursor_ == bytes_.size(); }

private:
    template <class T> T readLittleEndian(std::string_view field);

    std::span<const uint8_t> bytes_;
    std::size_t cursor_;
};

}  // namespace vellox::protocol
