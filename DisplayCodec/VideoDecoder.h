#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

#include "DisplayCore/PixelBuffer.h"
#include "DisplayCore/VideoMessage.h"

namespace vellox::display {

// Why a stream could not be decoded; what() is the description, the status that of the library.
class VideoDecodeError : public std::runtime_error {
public:
    enum class Kind : uint8_t { formatDescription, session, sampleBuffer, decode, noImage };

    // "format description failed (<status>)"
    static VideoDecodeError formatDescription(int32_t status);
    // "decoder session failed (<status>)"
    static VideoDecodeError session(int32_t status);
    // "sample buffer failed (<status>)"
    static VideoDecodeError sampleBuffer(int32_t status);
    // "decode failed (<status>)"
    static VideoDecodeError decode(int32_t status);
    // "decoder returned no image"
    static VideoDecodeError noImage();

    Kind kind() const { return kind_; }
    int32_t status() const { return status_; }
    bool operator==(const VideoDecodeError& other) const {
        return kind_ == other.kind_ && status_ == other.status_;
    }

private:
    VideoDecodeError(Kind kind, int32_t status, const std::string& text)
        : std::runtime_error(text), kind_(kind), status_(status) {}
    Kind kind_;
    int32_t status_;
};

// Decodes one Display-mode stream, frame by frame, into BGRA pictures (the test tools' receiving
// end). A frame is NAL units behind 4-byte lengths, as the encoder makes them; each call returns
// that frame's picture (streams have no frame reordering). Used by one thread at a time.
class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;

    virtual const StreamFormat& format() const = 0;
    // Throws VideoDecodeError.
    virtual SharedPixelBuffer decode(std::span<const uint8_t> frame) = 0;

    // Equal formats (codec, size, rate and every parameter set): a stream whose parameter sets
    // change needs a new decoder.
    bool accepts(const StreamFormat& other) const { return format() == other; }
};

// Makes a decoder for a stream format; throws VideoDecodeError (formatDescription for parameter
// sets it cannot use, session when no decoder opens, including one that must be hardware).
using DecoderMaker =
    std::function<std::unique_ptr<VideoDecoder>(const StreamFormat& format, bool requireHardware)>;

}  // namespace vellox::display
