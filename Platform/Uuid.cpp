/*
 * Makes random identifiers and converts them to and from their text form. Writing and parsing
 * place the hyphens before the same byte indexes, so text written here parses back to an equal
 * value.
 */
#include "Platform/Uuid.h"

#include "Platform/Crypto.h"

namespace vellox::platform {

Uuid Uuid::random() {
    Uuid uuid;
    crypto::randomBytes(uuid.bytes);
    // Version 4 and the RFC 4122 variant, so the value reads as a random identifier anywhere.
    uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the fourth group
    // starts with 8, 9, A or B.
    uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string Uuid::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // Thirty-two digits and four hyphens: with the length settled here, the reads through at
    // cannot run past the end.
    if (text.size() != 36) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Uuid uuid;
    std::size_t at = 0;
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[at++] != '-') return std::nullopt;
        }
        const int high = nibble(text[at++]);
        const int low = nibble(text[at++]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return uuid;
}

}  // namespace vellox::platform
