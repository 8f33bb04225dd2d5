/*
 * Takes a PNG's pixel size from the fixed start of the image, testing the length before anything
 * is indexed, then the signature, then the first chunk's length and type.
 */
#include "LinkFraming/PNGHeader.h"

#include <algorithm>
#include <array>

namespace vellox::framing {

namespace {

uint32_t readBigEndian32(std::span<const uint8_t> b, std::size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | static_cast<uint32_t>(b[at + 3]);
}

}  // namespace

std::optional<PNGHeader> PNGHeader::read(std::span<const uint8_t> bytes) {
    static constexpr std::array<uint8_t, 8> signature = {0x89, 0x50, 0x4E, 0x47,
                                                         0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::array<uint8_t, 4> ihdr = {0x49, 0x48, 0x44, 0x52};
    if (bytes.size() < minimumBytes) return std::nullopt;
    if (!std::equal(signature.begin(), signature.end(), bytes.begin())) return std::nullopt;
    if (readBigEndian32(bytes, 8) != 13) return std::nullopt;
    if (!std::equal(ihdr.begin(), ihdr.end(), bytes.begin() + 12)) return std::nullopt;
    // The chunk's data starts at 16, after 8 signature, 4 length and 4 type bytes. A side of 0 is
    // returned as it stands.
    return PNGHeader{readBigEndian32(bytes, 16), readBigEndian32(bytes, 20)};
}

}  // namespace vellox::framing
