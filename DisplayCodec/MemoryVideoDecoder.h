#pragma once

#include <optional>
#include <vector>

#include "DisplayCodec/VideoDecoder.h"

namespace vellox::display {

// A decoder for tests: every frame gives a grey BGRA picture of the format's size, unless the test
// told it to fail. Keeps the frames it was given.
class MemoryVideoDecoder final : public VideoDecoder {
public:
    explicit MemoryVideoDecoder(StreamFormat format) : format_(std::move(format)) {}
    // A maker that hands out memory decoders, refusing formats when `refuse` is set.
    static DecoderMaker maker(std::optional<VideoDecodeError> refuse = std::nullopt);

    void failWith(std::optional<VideoDecodeError> error) { failure = std::move(error); }

    const StreamFormat& format() const override { return format_; }
    SharedPixelBuffer decode(std::span<const uint8_t> frame) override;

    const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }

private:
    StreamFormat format_;
    std::optional<VideoDecodeError> failure;
    std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace vellox::display
