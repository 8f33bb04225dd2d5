// Feeds a cable link session arbitrary bytes, whole and cut into pieces chosen by the input, and
// checks that both give the same events, that opened comes once and before any payload, that
// nothing follows a close, and that every payload re-frames to bytes that decode to itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "LinkFraming/LinkSession.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::framing;

namespace {

std::vector<LinkSession::Event> runWhole(std::span<const uint8_t> stream) {
    LinkSession session(LinkHello::Role::mac, std::nullopt, 0);
    return session.receive(stream, 1);
}

std::vector<LinkSession::Event> runInPieces(std::span<const uint8_t> stream, uint8_t seed) {
    LinkSession session(LinkHello::Role::mac, std::nullopt, 0);
    std::vector<LinkSession::Event> events;
    std::size_t at = 0;
    uint32_t state = seed | 1u;
    while (at < stream.size()) {
        state = state * 1103515245u + 12345u;
        std::size_t piece = 1 + (state >> 16) % 13;
        piece = std::min(piece, stream.size() - at);
        auto got = session.receive(stream.subspan(at, piece), at);
        events.insert(events.end(), got.begin(), got.end());
        at += piece;
    }
    if (!events.empty() && std::holds_alternative<LinkSession::Closed>(events.back())) {
        FUZZ_CHECK(!session.isOpen());
        FUZZ_CHECK(session.receive(stream, at).empty());
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the cuts and whether the stream starts with a good hello, so the
    // fuzzer reaches the open session without having to find one.
    uint8_t control = data[0];
    std::vector<uint8_t> stream;
    if (control & 0x80) stream = LinkSession(LinkHello::Role::iPad, std::nullopt, 0).helloFrame();
    stream.insert(stream.end(), data + 1, data + size);

    auto whole = runWhole(stream);
    auto pieces = runInPieces(stream, control);
    FUZZ_CHECK(whole == pieces);

    bool opened = false;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto& event = whole[i];
        if (std::holds_alternative<LinkSession::Opened>(event)) {
            FUZZ_CHECK(!opened && i == 0);
            opened = true;
        } else if (const auto* payload = std::get_if<LinkSession::Payload>(&event)) {
            FUZZ_CHECK(opened);
            FUZZ_CHECK(!LinkHello::matches(payload->bytes));
            auto frame = LinkFrame::wrap(payload->bytes);
            FUZZ_CHECK(frame.has_value());
            LinkFrameDecoder decoder;
            auto again = decoder.push(*frame);
            FUZZ_CHECK(again.size() == 1 && again[0] == payload->bytes);
        } else {
            FUZZ_CHECK(i + 1 == whole.size());  // nothing after a close
        }
    }
    return 0;
}
