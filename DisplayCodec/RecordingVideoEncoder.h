#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "DisplayCodec/VideoEncoder.h"

namespace vellox::display {

// An encoder for tests: it records every submission and bit-rate change and answers with results
// the test chooses. With auto-reply on, each accepted submission is answered at once, from inside
// encode(), with a small frame: a key frame (with two parameter sets) when forced or first.
class RecordingVideoEncoder final : public VideoEncoder {
public:
    struct Submission {
        PixelSize size;
        uint64_t captureTime = 0;
        bool forceKeyframe = false;
        bool operator==(const Submission&) const = default;
    };

    RecordingVideoEncoder(const EncoderSettings& settings, EncodeSink sink, bool autoReply = true);
    // A maker for EncoderFactory or the streamer's options that hands out recording encoders and
    // keeps a pointer to the last one made (valid while that encoder lives).
    static EncoderMaker maker(RecordingVideoEncoder** lastMade, bool autoReply = true);

    // The next submissions are refused with this status (0 accepts again).
    void refuseWith(int32_t status) { refusal = status; }
    // Bit-rate changes are refused from now on.
    void refuseBitRate(bool refuse) { bitRateRefused = refuse; }
    // Calls the sink with a result, on the calling thread.
    void reply(EncodeResult result);
    // A frame result for the oldest unanswered submission.
    EncodedFrame frameFor(const Submission& submission, bool keyframe) const;

    const EncoderSettings& settings() const override { return settings_; }
    const EncoderDescription& info() const override { return info_; }
    int32_t encode(SharedPixelBuffer picture, uint64_t captureTime, bool forceKeyframe) override;
    bool setBitRate(int64_t bitsPerSecond) override;
    int64_t currentBitRate() const override { return bitRate; }

    std::vector<Submission> submissions() const;
    const std::vector<int64_t>& bitRateRequests() const { return bitRates; }

    static std::vector<std::vector<uint8_t>> parameterSets(VideoCodecKind codec);

private:
    EncoderSettings settings_;
    EncoderDescription info_;
    EncodeSink sink;
    bool autoReply;
    int32_t refusal = 0;
    bool bitRateRefused = false;
    int64_t bitRate;
    std::vector<int64_t> bitRates;
    mutable std::mutex lock;
    std::vector<Submission> submissions_;
};

}  // namespace vellox::display
