#pragma once

#include <memory>
#include <optional>

#include "DisplayCodec/VideoEncoder.h"

namespace vellox::display {

// The Linux video encoder over FFmpeg: VAAPI (h264_vaapi, hevc_vaapi) when a render node opens
// and takes the format, else libx264 (High) or libx265 (Main, or Main 4:4:4 10). Takes NV12
// pictures for 4:2:0 and 4:4:4 10-bit pictures for 4:4:4 (others are converted). No frame
// reordering, an average bit rate under a one-second byte cap, a key frame every
// maxKeyFrameInterval frames and at least once a second, and on request. Pictures are encoded on a
// thread of the encoder's own, which calls the sink.
namespace FfmpegVideoEncoder {

struct Options {
    // Try the VAAPI encoders before the software ones.
    bool preferHardware = true;
    // The render node to open; empty tries /dev/dri/renderD128 to renderD135.
    std::string renderNode;
};

// One encoder for exactly these settings. Throws VideoEncodeError (the FFmpeg status) when no
// encoder takes them, and for HEVC 4:4:4 when the profile is refused.
std::unique_ptr<VideoEncoder> create(const EncoderSettings& settings, bool lowLatency,
                                     EncodeSink sink, const Options& options = {});

// With the fallbacks of VideoEncoders::makeWithAttempts.
std::unique_ptr<VideoEncoder> make(const EncoderSettings& settings, EncodeSink sink,
                                   const Options& options = {});

}  // namespace FfmpegVideoEncoder

// What the encoders of this machine can do, software included: HEVC when an HEVC encoder opens,
// HEVC 4:4:4 when one takes the 4:4:4 10-bit profile.
namespace EncoderCapabilities {

// Nothing when the question could not be answered.
std::optional<EncoderSupport> probe();

}  // namespace EncoderCapabilities

}  // namespace vellox::display
