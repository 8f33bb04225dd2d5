#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/PixelBuffer.h"

namespace vellox::display {

// One compressed frame as the encoder emitted it: NAL units, each behind a 4-byte big-endian
// length. A key frame carries its parameter sets apart (H.264: SPS, PPS; HEVC: VPS, SPS, PPS);
// they are not repeated in `data`.
struct EncodedFrame {
    bool isKeyframe = false;
    std::vector<uint8_t> data;
    std::optional<std::vector<std::vector<uint8_t>>> parameterSets;  // key frames only
    uint64_t captureTime = 0;                                        // as given with the picture
    uint64_t encodeStart = 0;  // monotonic, when the picture was submitted
    uint64_t encodeEnd = 0;    // monotonic, when the output arrived
    std::optional<int64_t> presentationTime;
    std::optional<int64_t> decodeTime;

    bool operator==(const EncodedFrame&) const = default;
};

// The encoder failed this frame with a status of its library.
struct EncodeFailure {
    int32_t status = 0;
    bool operator==(const EncodeFailure&) const = default;
};

// The encoder dropped this frame.
struct EncodeDrop {
    bool operator==(const EncodeDrop&) const = default;
};

using EncodeResult = std::variant<EncodedFrame, EncodeFailure, EncodeDrop>;

// Receives every result; called on the encoder's own output thread, so it must not block and hops
// to its owner's queue itself.
using EncodeSink = std::function<void(EncodeResult)>;

// What an encoder was asked for and what its library reported, fixed at creation.
struct EncoderDescription {
    VideoCodecKind codec = VideoCodecKind::h264;
    ChromaFormat chroma = ChromaFormat::yuv420;
    PixelSize size;
    bool lowLatencyRateControl = false;
    std::optional<bool> hardwareReported;  // nothing when the encoder did not say
    int64_t averageBitRate = 0;
    std::vector<std::string> refused;  // "<setting> (<status>)", in the order they were set
    std::optional<bool> reorderingReported;
    std::optional<int64_t> keyFrameIntervalReported;

    // "H.264 4:2:0 1920x1080 12 Mbit/s, low-latency rate control, software; refused: ..."
    std::string description() const;

    bool operator==(const EncoderDescription&) const = default;
};

// An encoder could not be made; the status is that of the step that failed.
class VideoEncodeError : public std::runtime_error {
public:
    explicit VideoEncodeError(int32_t status);
    int32_t status() const { return status_; }

private:
    int32_t status_;
};

// Turns captured pictures into H.264 or HEVC frames for one stream format and size; a new size or
// chroma needs a new encoder. It never retries a frame, never changes its format by itself and
// never holds output back. Frames, bit-rate changes and currentBitRate are used from the owner's
// queue only; destroying the encoder completes the frames still pending (the sink may be called
// for them during the destruction).
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    // The settings it was made with, codec and chroma as actually made.
    virtual const EncoderSettings& settings() const = 0;
    virtual const EncoderDescription& info() const = 0;

    // Submits one picture; 0, or a non-zero status when it was refused (no result follows then).
    // Its result arrives through the sink.
    virtual int32_t encode(SharedPixelBuffer picture, uint64_t captureTime, bool forceKeyframe) = 0;

    // Retunes the average bit rate (at least 1) and the one-second cap of 3/16 of it in bytes.
    // True only when both were taken; a refused average keeps the rate in force.
    virtual bool setBitRate(int64_t bitsPerSecond) = 0;
    virtual int64_t currentBitRate() const = 0;
};

// Makes one encoder for exactly these settings (codec and chroma as given), asking for low-latency
// rate control or not. Throws VideoEncodeError when it cannot.
using EncoderSessionMaker = std::function<std::unique_ptr<VideoEncoder>(
    const EncoderSettings& settings, bool lowLatency, EncodeSink sink)>;

// Makes an encoder from settings, trying fallbacks as it sees fit. Throws when none can be made.
using EncoderMaker =
    std::function<std::unique_ptr<VideoEncoder>(const EncoderSettings& settings, EncodeSink sink)>;

namespace VideoEncoders {

// Tries the attempts for the settings' format best first (HEVC 4:4:4, HEVC 4:2:0 with and without
// low latency, then H.264 likewise) and returns the first encoder made. A VideoEncodeError moves
// on to the next attempt; any other error reaches the caller at once. When all fail, throws the
// VideoEncodeError of the last attempt.
std::unique_ptr<VideoEncoder> makeWithAttempts(const EncoderSettings& settings, EncodeSink sink,
                                               const EncoderSessionMaker& makeOne);

// The data-rate cap that goes with an average bit rate: 3/16 of it, in bytes per second.
int64_t capBytes(int64_t averageBitRate);

}  // namespace VideoEncoders

}  // namespace vellox::display
