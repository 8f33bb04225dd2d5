/*
 * Cuts an encoded catalog into chunk messages and reads single chunks back, without looking inside
 * the catalog bytes.
 */
#include "LinkFraming/CatalogChunk.h"

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/ChunkedTransfer.h"

namespace vellox::framing {

namespace {

// The header repeats this limit as a plain number, so the build stops if the catalog's own limits
// change without it: 2 + 16 * 12484 = 199746.
static_assert(CatalogChunk::maxTotalLength == AppCatalog::maxEncodedBytes);
// Rounded-up division: (199746 + 239) / 240 gives 833 chunks.
static_assert((CatalogChunk::maxTotalLength + CatalogChunk::macDataBytes - 1) /
                  CatalogChunk::macDataBytes ==
              CatalogChunk::maxChunks);

constexpr chunked::Limits catalogLimits{
    CatalogChunk::magic,     CatalogChunk::minTotalLength,  CatalogChunk::maxTotalLength,
    CatalogChunk::maxChunks, CatalogChunk::maxMessageBytes,
};

}  // namespace

std::vector<std::vector<uint8_t>> CatalogChunk::split(std::span<const uint8_t> encodedCatalog,
                                                      std::size_t dataBytesPerChunk) {
    // The size is the caller's choice, and one above 1024 would make messages longer than the 1040
    // bytes that the limits name.
    if (dataBytesPerChunk < 1 || dataBytesPerChunk > maxDataBytes) return {};
    return chunked::split(encodedCatalog, dataBytesPerChunk, catalogLimits);
}

bool CatalogChunk::matches(std::span<const uint8_t> bytes) {
    return hasLinkMagic(bytes, magic);
}

std::optional<CatalogChunk> CatalogChunk::decode(std::span<const uint8_t> bytes) {
    auto chunk = chunked::decode(bytes, catalogLimits);
    if (!chunk) return std::nullopt;
    return CatalogChunk{chunk->revision, chunk->totalLength, chunk->index, chunk->count,
                        std::move(chunk->data)};
}

std::vector<uint8_t> CatalogChunk::encode() const {
    return chunked::encode(magic, {revision, totalLength, index, count, data});
}

}  // namespace vellox::framing
