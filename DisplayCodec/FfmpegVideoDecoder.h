#pragma once

#include <memory>
#include <span>
#include <vector>

#include "DisplayCodec/VideoDecoder.h"

namespace vellox::display {

// The Linux decoder over FFmpeg's H.264 and HEVC decoders (software; hardware when asked and a
// VAAPI render node opens), each picture converted to BGRA.
namespace FfmpegVideoDecoder {

// Throws VideoDecodeError.
std::unique_ptr<VideoDecoder> make(const StreamFormat& format, bool requireHardware = false);
DecoderMaker maker();

}  // namespace FfmpegVideoDecoder

// What this machine decodes, for a receiver that announces its decode capabilities.
namespace DecodeSupport {

// Whether the HEVC 4:4:4 keyframe decodes to a picture of the given size.
bool decodes444(const std::vector<std::vector<uint8_t>>& parameterSets,
                std::span<const uint8_t> frame, int64_t width, int64_t height);
// Whether a VAAPI render node decodes HEVC; asked anew on each call.
bool hevcHardware();
VideoCodecKind requestCodec();
// Computed once per process: HEVC 4:4:4 when HEVC decodes in hardware and a 256 x 144 4:4:4
// sample decodes.
VideoDecodeCapabilities capabilities();

}  // namespace DecodeSupport

}  // namespace vellox::display
