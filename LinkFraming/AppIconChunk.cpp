/*
 * Cuts icon bodies into link messages and reads single messages back, handing the shared chunk
 * code the same limits in both directions.
 */
#include "LinkFraming/AppIconChunk.h"

#include "LinkFraming/ChunkedTransfer.h"

namespace vellox::framing {

namespace {

// The limits fit together: 12420 bytes at 240 per chunk need 51.75, so 52 chunks, and a full chunk
// is 16 + 240 = 256 bytes.
constexpr chunked::Limits iconLimits{
    AppIconChunk::magic,
    static_cast<uint32_t>(AppIcon::minBodyBytes),
    static_cast<uint32_t>(AppIcon::maxBodyBytes),
    AppIconChunk::maxChunks,
    AppIconChunk::maxMessageBytes,
};

}  // namespace

std::vector<std::vector<uint8_t>> AppIconChunk::split(std::span<const uint8_t> body) {
    return chunked::split(body, dataBytesPerChunk, iconLimits);
}

std::vector<std::vector<uint8_t>> AppIconChunk::messages(std::string_view bundleID,
                                                         std::span<const uint8_t> png) {
    auto body = AppIcon::body(bundleID, png);
    if (!body) return {};
    return split(*body);
}

bool AppIconChunk::matches(std::span<const uint8_t> bytes) {
    return hasLinkMagic(bytes, magic);
}

std::optional<AppIconChunk> AppIconChunk::decode(std::span<const uint8_t> bytes) {
    auto chunk = chunked::decode(bytes, iconLimits);
    if (!chunk) return std::nullopt;
    // These values are matched to the struct's fields by position, so reordering the fields there
    // would silently swap index and count.
    return AppIconChunk{chunk->revision, chunk->totalLength, chunk->index, chunk->count,
                        std::move(chunk->data)};
}

std::vector<uint8_t> AppIconChunk::encode() const {
    return chunked::encode(magic, {revision, totalLength, index, count, data});
}

}  // namespace vellox::framing
