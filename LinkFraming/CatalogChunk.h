#pragma once

#include "LinkFraming/LinkMagic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::framing {

// One piece of an encoded app catalog on its way to the iPad; the same layout as an icon chunk
// (magic, revision, totalLength, index, count, data; no version byte) with the catalog's limits.
// Readers take chunks of up to 1024 data bytes; the Mac cuts at 240 so each fits a link message.
struct CatalogChunk {
    uint32_t revision = 0;
    uint32_t totalLength = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    std::vector<uint8_t> data;

    static constexpr uint32_t magic = LinkMagics::catalogChunk;
    static constexpr std::size_t headerBytes = 16;
    static constexpr std::size_t maxDataBytes = 1024;
    static constexpr std::size_t macDataBytes = 240;
    static constexpr uint16_t maxChunks = 833;  // the largest catalog at 240 bytes a chunk
    static constexpr std::size_t minMessageBytes = headerBytes + 1;
    static constexpr std::size_t maxMessageBytes = headerBytes + maxDataBytes;
    static constexpr uint32_t minTotalLength = 2;
    static constexpr uint32_t maxTotalLength = 199746;

    // The encoded catalog cut into chunk messages of `dataBytesPerChunk` data bytes. Empty unless
    // the catalog is 2...199746 bytes, the chunk size 1...1024 and at most 833 chunks are needed.
    static std::vector<std::vector<uint8_t>> split(std::span<const uint8_t> encodedCatalog,
                                                   std::size_t dataBytesPerChunk);

    static bool matches(std::span<const uint8_t> bytes);
    // Nothing unless the bytes are exactly one well-formed chunk; never throws.
    static std::optional<CatalogChunk> decode(std::span<const uint8_t> bytes);
    std::vector<uint8_t> encode() const;

    bool operator==(const CatalogChunk&) const = default;
};

}  // namespace vellox::framing
