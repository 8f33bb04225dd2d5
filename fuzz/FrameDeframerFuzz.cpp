// Offers arbitrary bytes to the frame codec twice: whole, as one frame, and as a stream cut at
// places the input chooses. Every failure must be a WireError; a frame that decodes must encode
// to exactly the bytes it came from and decode again to the same frame; the deframer must give
// the same frames however the stream is cut, and stay failed once it fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "TabletProtocol/StreamDeframer.h"
#include "TabletProtocol/WireCodec.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::protocol;

namespace {

void checkRoundTrip(const Frame& frame, std::span<const uint8_t> original) {
    const std::vector<uint8_t> bytes = WireCodec::encode(frame);
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), original.begin(), original.end()));
    FUZZ_CHECK(WireCodec::decode(bytes) == frame);
}

struct StreamResult {
    std::vector<Frame> frames;
    std::optional<WireError> failure;
};

StreamResult deframe(std::span<const uint8_t> stream, std::span<const uint8_t> cuts) {
    StreamDeframer deframer;
    StreamResult result;
    std::size_t at = 0;
    std::size_t cut = 0;
    while (at < stream.size()) {
        const std::size_t step = cuts.empty() ? stream.size() : 1 + cuts[cut++ % cuts.size()];
        const std::size_t count = std::min(step, stream.size() - at);
        auto out = deframer.push(stream.subspan(at, count));
        at += count;
        for (Frame& frame : out.frames)
            result.frames.push_back(std::move(frame));
        if (out.failure) {
            FUZZ_CHECK(!result.failure || *result.failure == *out.failure);
            result.failure = out.failure;
            FUZZ_CHECK(deframer.bufferedByteCount() == 0);
        }
        FUZZ_CHECK(deframer.bufferedByteCount() <= WireLimits::maxFrameBytes);
    }
    if (result.failure) {
        const auto again = deframer.push(stream);
        FUZZ_CHECK(again.frames.empty() && again.failure == result.failure);
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says how many of the bytes that follow choose the cuts.
    const std::size_t cutCount = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::span<const uint8_t> cuts(data + 1, cutCount);
    const std::span<const uint8_t> stream(data + 1 + cutCount, size - 1 - cutCount);

    try {
        checkRoundTrip(WireCodec::decode(stream), stream);
    } catch (const WireError&) {
    }

    const StreamResult whole = deframe(stream, {});
    const StreamResult cut = deframe(stream, cuts);
    FUZZ_CHECK(whole.frames == cut.frames);
    FUZZ_CHECK(whole.failure == cut.failure);

    // Every frame the stream gave, back to back, must be the stream's front.
    std::vector<uint8_t> again;
    for (const Frame& frame : whole.frames) {
        const std::vector<uint8_t> bytes = WireCodec::encode(frame);
        FUZZ_CHECK(WireCodec::decode(bytes) == frame);
        again.insert(again.end(), bytes.begin(), bytes.end());
    }
    FUZZ_CHECK(again.size() <= stream.size());
    FUZZ_CHECK(std::equal(again.begin(), again.end(), stream.begin()));
    return 0;
}
