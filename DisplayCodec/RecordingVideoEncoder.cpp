/*
 * Stands in for a real encoder by noting what it is asked and making up small, well-formed
 * answers. encode checks the refusal status, records the submission under the lock and, with
 * auto-reply on, passes frameFor's result through reply to the sink before returning.
 */
#include "DisplayCodec/RecordingVideoEncoder.h"

namespace vellox::display {

RecordingVideoEncoder::RecordingVideoEncoder(const EncoderSettings& settings, EncodeSink sink,
                                             bool autoReply)
    : settings_(settings), sink(std::move(sink)), autoReply(autoReply),
      bitRate(settings.averageBitRate) {
    info_.codec = settings.codec;
    info_.chroma = settings.format().chroma;
    info_.size = settings.size;
    info_.lowLatencyRateControl = true;
    info_.averageBitRate = settings.averageBitRate;
}

EncoderMaker RecordingVideoEncoder::maker(RecordingVideoEncoder** lastMade, bool autoReply) {
    return [lastMade, autoReply](const EncoderSettings& settings, EncodeSink sink) {
        auto encoder =
            std::make_unique<RecordingVideoEncoder>(settings, std::move(sink), autoReply);
        // The raw pointer is taken before ownership moves to the caller. Each encoder made
        // overwrites it, so the variable behind lastMade must outlive the maker.
        if (lastMade != nullptr) *lastMade = encoder.get();
        return std::unique_ptr<VideoEncoder>(std::move(encoder));
    };
}

// The first bytes carry real type numbers: 0x40, 0x42 and 0x44 shifted right once give 32, 33 and
// 34 for HEVC, and the low five bits of 0x67 and 0x68 give 7 and 8 for H.264.
std::vector<std::vector<uint8_t>> RecordingVideoEncoder::parameterSets(VideoCodecKind codec) {
    if (codec == VideoCodecKind::hevc)
        return {{0x40, 0x01, 0x0c}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xc0}};
    return {{0x67, 0x64, 0x00, 0x28}, {0x68, 0xee, 0x3c, 0x80}};
}

EncodedFrame RecordingVideoEncoder::frameFor(const Submission& submission, bool keyframe) const {
    EncodedFrame frame;
    frame.isKeyframe = keyframe;
    // One NAL unit behind its length: an IDR or a non-IDR slice header byte and a few bytes.
    const uint8_t nal = settings_.codec == VideoCodecKind::hevc ? (keyframe ? 0x26 : 0x02)
                                                                : (keyframe ? 0x65 : 0x41);
    // The big-endian length 4 counts the header byte and the three after it.
    frame.data = {0, 0, 0, 4, nal, 0x01, 0x02, 0x03};
    if (keyframe) frame.parameterSets = parameterSets(settings_.codec);
    // The times derive from the capture time alone, so equal submissions give equal frames.
    frame.captureTime = submission.captureTime;
    frame.encodeStart = submission.captureTime;
    frame.encodeEnd = submission.captureTime + 1'000'000;
    frame.presentationTime = static_cast<int64_t>(submission.captureTime);
    return frame;
}

void RecordingVideoEncoder::reply(EncodeResult result) {
    if (sink) sink(std::move(result));
}

int32_t RecordingVideoEncoder::encode(SharedPixelBuffer picture, uint64_t captureTime,
                                      bool forceKeyframe) {
    // A refused submission is neither recorded nor answered.
    if (refusal != 0) return refusal;
    Submission submission{picture ? picture->size : PixelSize{}, captureTime, forceKeyframe};
    bool first = false;
    {
        std::lock_guard guard(lock);
        // Read before the push, so the first accepted submission gets a key frame even when none
        // was forced.
        first = submissions_.empty();
        submissions_.push_back(submission);
    }
    // Called with the lock released, so the sink may call submissions() or encode() again without
    // deadlock.
    if (autoReply) reply(frameFor(submission, forceKeyframe || first));
    return 0;
}

bool RecordingVideoEncoder::setBitRate(int64_t bitsPerSecond) {
    // Requests are kept as given, refused ones included, while the rate in force is raised to at
    // least 1: a request of 0 is listed as 0 but sets 1.
    bitRates.push_back(bitsPerSecond);
    if (bitRateRefused) return false;
    bitRate = std::max<int64_t>(bitsPerSecond, 1);
    return true;
}

std::vector<RecordingVideoEncoder::Submission> RecordingVideoEncoder::submissions() const {
    std::lock_guard guard(lock);
    return submissions_;
}

}  // namespace vellox::display
