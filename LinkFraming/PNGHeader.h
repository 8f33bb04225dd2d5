#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vellox::framing {

// The size of a PNG image, read from its signature and IHDR chunk. Nothing else of the image is
// looked at (the chunk's CRC included); callers bound the sides themselves.
struct PNGHeader {
    uint32_t width = 0;
    uint32_t height = 0;

    static constexpr std::size_t minimumBytes = 33;

    // Nothing unless at least 33 bytes starting with the PNG signature and a 13-byte IHDR chunk.
    static std::optional<PNGHeader> read(std::span<const uint8_t> bytes);

    bool operator==(const PNGHeader&) const = default;
};

}  // namespace vellox::framing
