/*
 * Turns link messages into an app catalog: each message is decoded as one chunk and handed to the
 * collector, and the joined payload is parsed only when the collector reports completion.
 */
#include "LinkFraming/CatalogReassembler.h"

#include "LinkFraming/CatalogChunk.h"

namespace vellox::framing {

CatalogReassembler::Outcome CatalogReassembler::push(std::span<const uint8_t> message) {
    auto chunk = CatalogChunk::decode(message);
    if (!chunk) return Rejected{};
    auto result = collector_.push(chunked::Chunk{chunk->revision, chunk->totalLength, chunk->index,
                                                 chunk->count, std::move(chunk->data)});
    switch (result.step) {
    case chunked::Collector::Step::incomplete: return Incomplete{result.received, result.of};
    case chunked::Collector::Step::rejected: return Rejected{};
    case chunked::Collector::Step::complete: break;
    }
    // The collector has already emptied itself here, so if the payload does not decode, the whole
    // run has to be sent again.
    auto catalog = AppCatalog::decodeOrNil(result.payload);
    if (!catalog) return Rejected{};
    return Complete{std::move(*catalog), result.revision};
}

}  // namespace vellox::framing
