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

// The family of link messages, by letter. Messages with a version byte carry 1 unless their
// owner says otherwise; the hello has a 16-bit version, and chunks and the keepalive have none.
namespace LinkMagics {
inline constexpr uint32_t penPacket = linkMagic('0');
inline constexpr uint32_t catalogChunk = linkMagic('A');
inline constexpr uint32_t macAway = linkMagic('B');
inline constexpr uint32_t command = linkMagic('C');
inline constexpr uint32_t displayReply = linkMagic('D');
inline constexpr uint32_t appKeyEdit = linkMagic('E');
inline constexpr uint32_t frontApp = linkMagic('F');
inline constexpr uint32_t linkQualityReport = linkMagic('G');
inline constexpr uint32_t hello = linkMagic('H');
inline constexpr uint32_t peerInfo = linkMagic('I');
inline constexpr uint32_t macAwayWatch = linkMagic('J');
inline constexpr uint32_t keepalive = linkMagic('K');
inline constexpr uint32_t installedAppsPage = linkMagic('L');
inline constexpr uint32_t mappingConfig = linkMagic('M');
inline constexpr uint32_t appIconChunk = linkMagic('N');
inline constexpr uint32_t frontAppWatch = linkMagic('P');
inline constexpr uint32_t appPickerRequest = linkMagic('Q');
inline constexpr uint32_t typeTextResult = linkMagic('R');
inline constexpr uint32_t peerLinkPreferences = linkMagic('S');
inline constexpr uint32_t mappingTarget = linkMagic('T');
inline constexpr uint32_t scrollGesture = linkMagic('U');
inline constexpr uint32_t displayRequest = linkMagic('V');
inline constexpr uint32_t typeText = linkMagic('W');
inline constexpr uint32_t displaySourcesPage = linkMagic('X');
inline constexpr uint32_t displaySourcesRequest = linkMagic('Y');
}  // namespace LinkMagics

// The version byte of every link message of this library that has one.
inline constexpr uint8_t linkMessageVersion = 1;

// The magic followed by the given version byte.
constexpr bool hasLinkHeader(std::span<const uint8_t> bytes, uint32_t magic, uint8_t version) {
    return bytes.size() >= 5 && hasLinkMagic(bytes, magic) && bytes[4] == version;
}

inline void appendLinkMagic(std::vector<uint8_t>& out, uint32_t magic) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(magic >> shift));
}

}  // namespace vellox::framing
