/*
 * Answers every decode call from memory: the frame bytes are kept, then either the error set with
 * failWith is thrown or a new grey picture is returned.
 */
#include "DisplayCodec/MemoryVideoDecoder.h"

#include <algorithm>

namespace vellox::display {

DecoderMaker MemoryVideoDecoder::maker(std::optional<VideoDecodeError> refuse) {
    return [refuse](const StreamFormat& format, bool) -> std::unique_ptr<VideoDecoder> {
        if (refuse) throw *refuse;
        return std::make_unique<MemoryVideoDecoder>(format);
    };
}

SharedPixelBuffer MemoryVideoDecoder::decode(std::span<const uint8_t> frame) {
    // Recorded before the failure check, so frames() also holds frames whose decode threw.
    frames_.emplace_back(frame.begin(), frame.end());
    if (failure) throw *failure;
    auto picture = PixelBuffer::make(PixelFormat::bgra, {format_.width, format_.height});
    if (!picture) throw VideoDecodeError::noImage();
    // Fills colour and alpha bytes alike with 0x80.
    std::fill(picture->planes[0].bytes.begin(), picture->planes[0].bytes.end(), uint8_t{0x80});
    return std::make_shared<const PixelBuffer>(std::move(*picture));
}

}  // namespace vellox::display
