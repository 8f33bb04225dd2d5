/*
 * Turns chunk messages into an icon in stages: decode one chunk, let the collector join the run,
 * then parse the joined body.
 */
#include "LinkFraming/AppIconReassembler.h"

#include "LinkFraming/AppIconChunk.h"

namespace vellox::framing {

AppIconReassembler::Outcome AppIconReassembler::push(std::span<const uint8_t> message) {
    auto chunk = AppIconChunk::decode(message);
    if (!chunk) return Rejected{};
    auto result = collector_.push(chunked::Chunk{chunk->revision, chunk->totalLength, chunk->index,
                                                 chunk->count, std::move(chunk->data)});
    switch (result.step) {
    case chunked::Collector::Step::incomplete: return Incomplete{result.received, result.of};
    case chunked::Collector::Step::rejected: return Rejected{};
    case chunked::Collector::Step::complete: break;
    }
    // A complete run can still be rejected here, because the joined bytes must also hold a valid
    // bundle id and PNG.
    auto icon = AppIcon::fromBody(result.payload);
    if (!icon) return Rejected{};
    return Complete{std::move(*icon)};
}

}  // namespace vellox::framing
