// Icon chunks and icon bodies from the Mac, as the iPad reads them. Whatever decodes must encode
// back to the same bytes and decode to the same value; reassembly must never trap.
#include "LinkFraming/AppIcon.h"
#include "LinkFraming/AppIconChunk.h"
#include "LinkFraming/AppIconReassembler.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <variant>

using namespace vellox::framing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    if (auto chunk = AppIconChunk::decode(bytes)) {
        const auto encoded = chunk->encode();
        if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) std::abort();
        if (AppIconChunk::decode(encoded) != chunk) std::abort();
    }

    if (auto icon = AppIcon::fromBody(bytes)) {
        const auto body = AppIcon::body(icon->bundleID, icon->png);
        if (!body || !std::equal(body->begin(), body->end(), bytes.begin(), bytes.end())) {
            std::abort();
        }
        if (AppIcon::fromBody(*body) != icon) std::abort();
        // A body that reads back must also travel: cut it and put it together again.
        AppIconReassembler reassembler;
        AppIconReassembler::Outcome outcome;
        for (const auto& message : AppIconChunk::split(*body))
            outcome = reassembler.push(message);
        auto* complete = std::get_if<AppIconReassembler::Complete>(&outcome);
        if (!complete || complete->icon != *icon) std::abort();
    }

    // The input as a run of messages, each preceded by a one-byte length.
    AppIconReassembler reassembler;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        reassembler.push(bytes.subspan(at + 1, length));
        at += 1 + length;
    }
    return 0;
}
