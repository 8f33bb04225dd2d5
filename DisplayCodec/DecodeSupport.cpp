#include "DisplayCodec/CodecBench.h"
#include "DisplayCodec/FfmpegVideoDecoder.h"

namespace vellox::display::DecodeSupport {

VideoDecodeCapabilities capabilities() {
    // The sample comes from this machine's own HEVC 4:4:4 encoder; without one nothing decodes it.
    static const VideoDecodeCapabilities answer = [] {
        if (!hevcHardware()) return VideoDecodeCapabilities::none();
        auto sample = CodecBench::sampleKeyframe(256, 144);
        if (!sample) return VideoDecodeCapabilities::none();
        const bool decodes = decodes444(sample->parameterSets, sample->data, 256, 144);
        return DecodeOffer::fromProbe(true, decodes).capabilities;
    }();
    return answer;
}

}  // namespace vellox::display::DecodeSupport
