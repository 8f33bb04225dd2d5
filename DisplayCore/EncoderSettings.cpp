/*
 * Derives an encoder's whole configuration from codec, picture size and frame rate: the weighted
 * pixel rate sets the average bitrate, and that sets the byte cap.
 */
#include "DisplayCore/EncoderSettings.h"

#include <algorithm>

#include "DisplayCore/SaturatingMath.h"

namespace vellox::display {

int64_t EncoderSettings::effectiveFrameRate(int64_t framesPerSecond) {
    const int64_t f = std::max<int64_t>(framesPerSecond, 1);
    int64_t weighted = std::min<int64_t>(f, 60);
    if (framesPerSecond >= 60) weighted += (f - 60) / 2;
    return weighted;
}

EncoderSettings EncoderSettings::make(VideoCodecKind codec, PixelSize size,
                                      int64_t framesPerSecond) {
    using saturating::mul;
    EncoderSettings settings;
    settings.codec = codec;
    settings.chroma = ChromaFormat::yuv420;
    settings.size = size;
    settings.framesPerSecond = std::max<int64_t>(framesPerSecond, 1);
    const int64_t pixels = mul(mul(size.width, size.height), effectiveFrameRate(framesPerSecond));
    // 1920 x 1080 at 60 frames per second is 124,416,000 pixels a second, times 16 / 100 gives
    // 19,906,560 bits. Tiny and huge pictures end at the 4 and 60 million bounds.
    settings.averageBitRate = std::clamp<int64_t>(mul(pixels, bitsPerHundredWeightedPixels) / 100,
                                                  minAverageBitRate, maxAverageBitRate);
    // One and a half times the average rate, in bytes, per one-second window.
    settings.capBytesPerWindow = settings.averageBitRate * 3 / 16;
    settings.capWindowSeconds = 1.0;
    // Counted in frames, so this is one second at the nominal rate.
    settings.maxKeyFrameInterval = settings.framesPerSecond;
    settings.allowFrameReordering = false;
    settings.realTime = true;
    return settings;
}

}  // namespace vellox::display
