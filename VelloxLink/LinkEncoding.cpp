/*
 * Converts bytes to text and back with stateless functions. The base64url encoder and decoder
 * share one alphabet, and the decoder's reverse table is built from it at compile time, so the two
 * directions cannot drift apart.
 */
#include "VelloxLink/LinkEncoding.h"

#include <array>

namespace vellox::link::LinkEncoding {

namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a byte to its 6-bit value, with -1 for bytes outside the alphabet. The index goes through
// uint8_t because a plain char may be negative.
constexpr std::array<int8_t, 256> base64Indexes = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < base64Alphabet.size(); ++i) {
        table[static_cast<uint8_t>(base64Alphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}();

}  // namespace

// The match is exact: 'Z' gives 31, 'a' gives nothing. Comparing as char32_t keeps a wide symbol
// from being cut down to a matching byte.
std::optional<uint8_t> base32Index(char32_t symbol) {
    for (std::size_t i = 0; i < base32Alphabet.size(); ++i) {
        if (static_cast<char32_t>(base32Alphabet[i]) == symbol) return static_cast<uint8_t>(i);
    }
    return std::nullopt;
}

std::string base64URL(std::span<const uint8_t> bytes) {
    std::string out;
    // Rounds up to the exact length: 1, 2 and 3 bytes take 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | uint32_t{bytes[i + 2]};
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(base64Alphabet[(group >> shift) & 0x3F]);
    }
    const std::size_t left = bytes.size() - i;
    // The missing low bits are written as zeros: 0xFF becomes 63 and 48, "_w".
    if (left == 1) {
        const uint32_t group = uint32_t{bytes[i]} << 16;
        out.push_back(base64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(base64Alphabet[(group >> 12) & 0x3F]);
    } else if (left == 2) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out.push_back(base64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(base64Alphabet[(group >> 12) & 0x3F]);
        out.push_back(base64Alphabet[(group >> 6) & 0x3F]);
    }
    return out;
}

std::optional<std::vector<uint8_t>> decodeBase64URL(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;  // bits held in `bits`
    for (char c : text) {
        const int8_t index = base64Indexes[static_cast<uint8_t>(c)];
        if (index < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(index);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
            // Drops the bits just written out, so that only the leftover bits reach the final
            // check. "_w" leaves four zero bits and passes; "_x" leaves 1 and is refused.
            bits &= (1u << count) - 1;
        }
    }
    // A short last group leaves 2 or 4 bits over; a canonical text has them zero.
    if (bits != 0) return std::nullopt;
    return out;
}

void appendHex(std::string& out, uint8_t byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    // High digit first and always two digits, so 0x0A appends "0A".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

}  // namespace vellox::link::LinkEncoding
