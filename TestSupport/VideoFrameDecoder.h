#pragma once

#include "DisplayCodec/VideoDecoder.h"
#include "DisplayCore/PixelBuffer.h"
#include "DisplayCore/VideoReceiverCore.h"
#include "Platform/SerialQueue.h"
#include "TabletProtocol/LatencyRecorder.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vellox::ipadsim {

// What the simulated iPad's video reader has seen so far.
struct VideoFigures {
    int64_t decoded = 0;
    int64_t decodeErrors = 0;
    double framesPerSecond = 0;  // over the last second
    std::optional<protocol::LatencySummary> captureToDecoded;
    std::optional<std::string> closed;  // why the channel or the stream ended
};

// The iPad's decoding of the whole frames its receiver core assembles, the same on the cable and
// on Wi-Fi: a decoder for the stream's format (made again after a failure or a new format), each
// frame's timeline stamped as it is decoded, and nothing shown, so decoded counts as presented.
// Keeps the last picture and the counts. Lives on the reader's queue.
class VideoFrameDecoder {
public:
    VideoFrameDecoder(platform::SerialQueue& queue, display::DecoderMaker decoders);

    enum class Outcome : uint8_t {
        picture,  // a new last picture
        nothing,  // decoded, the decoder holds the picture back
        failed,   // the decoder failed: the core is to hear of it
    };
    // Decodes the frame and, unless it failed, stamps its decode and present times.
    Outcome decode(display::AssembledFrame& frame, const display::StreamFormat& format);

    // A new Display-mode session: its counts start from nothing, on a decoder of its own.
    void newSession();

    // The counts, the closing reason given and the core's capture-to-decoded delay, if any.
    VideoFigures figures(const display::VideoReceiverCore* core,
                         const std::optional<std::string>& closed) const;
    const display::SharedPixelBuffer& lastPicture() const { return last; }

private:
    platform::SerialQueue& queue;
    display::DecoderMaker decoders;
    std::unique_ptr<display::VideoDecoder> decoder;
    display::SharedPixelBuffer last;
    std::deque<uint64_t> decodedAt;  // the last second's
    int64_t decoded = 0;
    int64_t decodeErrors = 0;
};

}  // namespace vellox::ipadsim
