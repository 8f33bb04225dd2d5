// Offers arbitrary bytes to the video channel's readers: as one delimited message for each role,
// as one payload of each kind, and as a stream cut at places the input chooses, through the
// deframer of each role and the splitter. Every failure must be a VideoChannelError; every message
// read must encode to bytes that read back as the same message; the deframer and splitter must
// give the same results however the stream is cut, and stay failed once they fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "DisplayCore/VideoChannelDeframer.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::display;

namespace {

void checkRoundTrip(const VideoMessage& message) {
    const std::vector<uint8_t> bytes = message.encoded();
    const auto header = VideoChannelCodec::decodeHeader(bytes);
    FUZZ_CHECK(header.kind == message.kind());
    FUZZ_CHECK(header.length + VideoChannel::headerBytes == bytes.size());
    const VideoMessage again =
        VideoChannelCodec::decodePayload(header.kind, std::span(bytes).subspan(8));
    FUZZ_CHECK(again == message);
    FUZZ_CHECK(again.encoded() == bytes);
}

struct StreamResult {
    std::vector<VideoMessage> messages;
    std::vector<std::vector<uint8_t>> raw;
    std::optional<VideoChannelError> failure;
    std::optional<VideoChannelError> splitFailure;
};

StreamResult deframe(VideoPeer local, std::span<const uint8_t> stream,
                     std::span<const uint8_t> cuts) {
    VideoChannelDeframer deframer(local);
    VideoMessageSplitter splitter;
    StreamResult result;
    std::size_t at = 0;
    std::size_t cut = 0;
    while (at < stream.size()) {
        const std::size_t step = cuts.empty() ? stream.size() : 1 + cuts[cut++ % cuts.size()] * 7;
        const std::size_t count = std::min(step, stream.size() - at);
        const auto piece = stream.subspan(at, count);
        at += count;
        for (VideoMessage& message : deframer.feed(piece))
            result.messages.push_back(std::move(message));
        for (auto& bytes : splitter.feed(piece))
            result.raw.push_back(std::move(bytes));
        FUZZ_CHECK(deframer.bufferedBytes() <= VideoChannel::maxMessageBytes);
        FUZZ_CHECK(splitter.bufferedBytes() <= VideoChannel::maxMessageBytes);
    }
    result.failure = deframer.failure();
    result.splitFailure = splitter.failure();
    if (result.failure) {
        FUZZ_CHECK(deframer.feed(stream).empty());
        FUZZ_CHECK(deframer.bufferedBytes() == 0);
    }
    if (result.splitFailure) FUZZ_CHECK(splitter.feed(stream).empty());
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says how many of the bytes that follow choose the cuts.
    const std::size_t cutCount = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::span<const uint8_t> cuts(data + 1, cutCount);
    const std::span<const uint8_t> stream(data + 1 + cutCount, size - 1 - cutCount);

    for (VideoPeer local : {VideoPeer::mac, VideoPeer::iPad}) {
        try {
            const VideoMessage message = VideoChannelCodec::decode(stream, local);
            FUZZ_CHECK(message.encoded().size() == stream.size());
            checkRoundTrip(message);
        } catch (const VideoChannelError&) {
        }

        const StreamResult whole = deframe(local, stream, {});
        const StreamResult cut = deframe(local, stream, cuts);
        FUZZ_CHECK(whole.messages == cut.messages);
        FUZZ_CHECK(whole.failure == cut.failure);
        FUZZ_CHECK(whole.raw == cut.raw);
        FUZZ_CHECK(whole.splitFailure == cut.splitFailure);
        // The deframer reads at most the messages the splitter cut out, in the same order.
        FUZZ_CHECK(whole.messages.size() <= whole.raw.size());
        for (std::size_t i = 0; i < whole.messages.size(); ++i) {
            checkRoundTrip(whole.messages[i]);
            const auto header = VideoChannelCodec::decodeHeader(whole.raw[i]);
            FUZZ_CHECK(header.kind == whole.messages[i].kind());
        }
    }

    for (VideoMessageKind kind : allVideoMessageKinds) {
        try {
            checkRoundTrip(VideoChannelCodec::decodePayload(kind, stream));
        } catch (const VideoChannelError&) {
        }
    }
    return 0;
}
