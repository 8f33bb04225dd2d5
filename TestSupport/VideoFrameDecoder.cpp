/*
 * Turns assembled frames into pictures with a decoder that is kept from frame to frame, and keeps
 * the figures a test reads. A failure is counted and drops the decoder, so the next decode()
 * builds a fresh one.
 */
#include "TestSupport/VideoFrameDecoder.h"

namespace vellox::ipadsim {

namespace {

constexpr uint64_t second = 1'000'000'000;

}  // namespace

VideoFrameDecoder::VideoFrameDecoder(platform::SerialQueue& queue, display::DecoderMaker decoders)
    : queue(queue), decoders(std::move(decoders)) {}

void VideoFrameDecoder::newSession() {
    // `last` is left alone, so lastPicture() still gives the earlier session's picture until a new
    // one is decoded.
    decoder.reset();
    decodedAt.clear();
    decoded = 0;
    decodeErrors = 0;
}

VideoFrameDecoder::Outcome VideoFrameDecoder::decode(display::AssembledFrame& frame,
                                                     const display::StreamFormat& format) {
    frame.timeline.record(protocol::TimestampPoint::decodeStart, queue.now());
    display::SharedPixelBuffer picture;
    try {
        if (!decoder || !decoder->accepts(format)) {
            // Emptied first, so if making the new decoder throws, no decoder for the old format
            // stays behind.
            decoder.reset();
            decoder = decoders(format, false);
        }
        picture = decoder->decode(frame.data);
    } catch (const std::exception&) {
        ++decodeErrors;
        decoder.reset();
        return Outcome::failed;
    }
    const uint64_t done = queue.now();
    frame.timeline.record(protocol::TimestampPoint::decodeEnd, done);
    frame.timeline.record(protocol::TimestampPoint::present, done);
    if (!picture) return Outcome::nothing;
    ++decoded;
    decodedAt.push_back(done);
    // With `done` at 5.0 s, a picture from 3.9 s is dropped and one from exactly 4.0 s stays.
    while (!decodedAt.empty() && done - decodedAt.front() > second)
        decodedAt.pop_front();
    last = std::move(picture);
    return Outcome::picture;
}

VideoFigures VideoFrameDecoder::figures(const display::VideoReceiverCore* core,
                                        const std::optional<std::string>& closed) const {
    VideoFigures figures;
    figures.decoded = decoded;
    figures.decodeErrors = decodeErrors;
    figures.framesPerSecond = static_cast<double>(decodedAt.size());
    figures.closed = closed;
    if (core) {
        // decode() stamps present with the decode end time, so capture to glass here measures
        // capture to decoded.
        const auto found = core->session().find(display::FrameStage::captureToGlass);
        if (found != core->session().end() && found->second.count() > 0)
            figures.captureToDecoded = found->second.summary();
    }
    return figures;
}

}  // namespace vellox::ipadsim
