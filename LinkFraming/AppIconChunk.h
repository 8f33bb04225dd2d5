#pragma once

#include "LinkFraming/AppIcon.h"
#include "LinkFraming/LinkMagic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vellox::framing {

// One piece of an icon body on its way to the iPad. Every chunk carries the whole body's
// revision and length and the run's chunk count, so a chunk of another icon is recognised at
// once. No version byte: magic, revision, totalLength, index, count (little-endian), data.
struct AppIconChunk {
    uint32_t revision = 0;
    uint32_t totalLength = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    std::vector<uint8_t> data;

    static constexpr uint32_t magic = LinkMagics::appIconChunk;
    static constexpr std::size_t headerBytes = 16;
    static constexpr std::size_t dataBytesPerChunk = 240;
    static constexpr uint16_t maxChunks = 52;  // a 12420-byte body
    static constexpr std::size_t minMessageBytes = headerBytes + 1;
    static constexpr std::size_t maxMessageBytes = 256;

    // The body cut into encoded chunk messages; empty when its length is outside 4...12420.
    static std::vector<std::vector<uint8_t>> split(std::span<const uint8_t> body);

    // The icon's body cut into chunk messages; empty when the body cannot be built.
    static std::vector<std::vector<uint8_t>> messages(std::string_view bundleID,
                                                      std::span<const uint8_t> png);

    static bool matches(std::span<const uint8_t> bytes);
    // Nothing unless the bytes are exactly one well-formed chunk; never throws.
    static std::optional<AppIconChunk> decode(std::span<const uint8_t> bytes);
    std::vector<uint8_t> encode() const;

    bool operator==(const AppIconChunk&) const = default;
};

}  // namespace vellox::framing
