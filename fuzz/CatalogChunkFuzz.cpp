// Catalog chunks and encoded catalogs from the Mac, as the iPad reads them. Whatever decodes must
// encode back to the same bytes and decode to the same value; reassembly must never trap.
#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/CatalogChunk.h"
#include "LinkFraming/CatalogReassembler.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <variant>

using namespace vellox::framing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    if (auto chunk = CatalogChunk::decode(bytes)) {
        const auto encoded = chunk->encode();
        if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) std::abort();
        if (CatalogChunk::decode(encoded) != chunk) std::abort();
    }

    if (auto catalog = AppCatalog::decodeOrNil(bytes)) {
        const auto encoded = catalog->encode();
        if (!encoded || !std::equal(encoded->begin(), encoded->end(), bytes.begin(), bytes.end())) {
            std::abort();
        }
        if (AppCatalog::decodeOrNil(*encoded) != catalog) std::abort();
        // A catalog that reads back must also travel at the Mac's chunk size.
        CatalogReassembler reassembler;
        CatalogReassembler::Outcome outcome;
        for (const auto& message : CatalogChunk::split(*encoded, CatalogChunk::macDataBytes)) {
            outcome = reassembler.push(message);
        }
        auto* complete = std::get_if<CatalogReassembler::Complete>(&outcome);
        if (!complete || complete->catalog != *catalog ||
            complete->revision != AppCatalog::revision(*encoded)) {
            std::abort();
        }
    }

    // The input as a run of messages, each preceded by a two-byte length.
    CatalogReassembler reassembler;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t wanted = data[at] | (std::size_t(data[at + 1] & 0x07) << 8);
        const std::size_t length = std::min(wanted, size - at - 2);
        reassembler.push(bytes.subspan(at + 2, length));
        at += 2 + length;
    }
    return 0;
}
