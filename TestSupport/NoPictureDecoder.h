#pragma once

#include "DisplayCodec/VideoDecoder.h"

#include <memory>

namespace vellox::ipadsim {

// Takes every frame and makes no picture: for benchmarks whose simulated iPad must read the
// Display-mode stream as the iPad does (its hello, reports and pings) while decoding it, another
// machine's work on the desk, would only load this one.
class NoPictureDecoder final : public display::VideoDecoder {
public:
    explicit NoPictureDecoder(display::StreamFormat format) : format_(std::move(format)) {}

    const display::StreamFormat& format() const override { return format_; }
    display::SharedPixelBuffer decode(std::span<const uint8_t> frame) override;

    // Makes one for each stream, as a decoder maker does.
    static display::DecoderMaker maker();

private:
    display::StreamFormat format_;
};

}  // namespace vellox::ipadsim
