#pragma once

#include <cstdint>

#include "DisplayCore/CodecNegotiation.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoCodecKind.h"

namespace vellox::display {

// How an encoder is configured for one size and frame rate. Its average bitrate also prices the
// resolution tiers of adaptive quality.
struct EncoderSettings {
    static constexpr int64_t maxAverageBitRate = 60'000'000;
    static constexpr int64_t minAverageBitRate = 4'000'000;
    static constexpr int64_t bitsPerHundredWeightedPixels = 16;

    VideoCodecKind codec = VideoCodecKind::h264;
    ChromaFormat chroma = ChromaFormat::yuv420;
    PixelSize size;
    int64_t framesPerSecond = 1;
    int64_t averageBitRate = minAverageBitRate;
    int64_t capBytesPerWindow = 0;  // hard cap of bytes per cap window
    double capWindowSeconds = 1.0;
    int64_t maxKeyFrameInterval = 1;  // frames
    bool allowFrameReordering = false;
    bool realTime = true;

    static EncoderSettings make(VideoCodecKind codec, PixelSize size, int64_t framesPerSecond);

    // The frame rate that prices a picture: frames above 60 per second count half, so 120 weighs
    // 90 and 61 weighs 60.
    static int64_t effectiveFrameRate(int64_t framesPerSecond);

    // H.264 is always read as 4:2:0.
    VideoFormatChoice format() const { return VideoFormatChoice::make(codec, chroma); }

    bool operator==(const EncoderSettings&) const = default;
};

}  // namespace vellox::display
