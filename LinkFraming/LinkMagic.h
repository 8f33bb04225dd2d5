#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vellox::framing {

// Every link message starts with a 4-byte magic: the 32-bit value whose bytes from the most
// significant down are 'V', 'L', 'X' and a letter naming the message, written little-endian. So
// the letter is the first byte on the wire and one byte tells the messages apart.
constexpr uint32_t linkMagic(char letter) {
    return 0x564C5800u | static_cast<uint8_t>(letter);
}

// True when there are at least 4 bytes and they are the given magic (read little-endian).
constexpr bool hasLinkMagic(std::span<const uint8_t> bytes, uint32_t magic) {
    return bytes.size() >= 4 && bytes[0] == static_cast<uint8_t>(magic) &&
           bytes[1] == static_cast<uint8_t>(magic >> 8) &&
           bytes[2] == static_cast<uint8_t>(magic >> 16) &&
           bytes[3] == static_cast<uint8_t>(magic >> 24);
}

inline void appendLinkMagic(std::vector<uint8_t>& out, uint32_t magic) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(magic >> shift));
}

} // namespace vellox::framing
