/*
 * Describes encoders in text, turns a failed creation into an error and walks a format's fallback
 * attempts until one yields an encoder. The attempt list comes from CodecNegotiation and the
 * creation itself from the caller's maker; the loop here carries the adjusted settings in and the
 * last failure out.
 */
#include "DisplayCodec/VideoEncoder.h"

namespace vellox::display {

VideoEncodeError::VideoEncodeError(int32_t status)
    : std::runtime_error("video encoder could not be made (" + std::to_string(status) + ")"),
      status_(status) {}

std::string EncoderDescription::description() const {
    std::string text = VideoFormatChoice::make(codec, chroma).label();
    // Appended piece by piece: gcc 12 takes a literal joined to a string for an overlapping copy.
    text += ' ';
    text += size.description();
    text += ' ';
    // Whole megabits, rounded down: 40'999'999 shows as 40.
    text += std::to_string(averageBitRate / 1'000'000);
    text += " Mbit/s";
    text += lowLatencyRateControl ? ", low-latency rate control"
                                  : ", real-time (no low-latency rate control)";
    if (!hardwareReported)
        text += ", hardware required at creation";
    else
        // Software encoding is an ordinary choice here, not a surprise.
        text += *hardwareReported ? ", hardware" : ", software";
    if (!refused.empty()) {
        text += "; refused: ";
        for (std::size_t i = 0; i < refused.size(); ++i) {
            if (i > 0) text += ", ";
            text += refused[i];
        }
    }
    return text;
}

namespace VideoEncoders {

std::unique_ptr<VideoEncoder> makeWithAttempts(const EncoderSettings& settings, EncodeSink sink,
                                               const EncoderSessionMaker& makeOne) {
    std::optional<VideoEncodeError> last;
    for (const EncoderAttempt& attempt : CodecNegotiation::attempts(settings.format())) {
        EncoderSettings tried = settings;
        tried.codec = attempt.format.codec;
        tried.chroma = attempt.format.chroma;
        try {
            // The sink is copied, not moved, because a later attempt may still need it.
            return makeOne(tried, attempt.lowLatency, sink);
        } catch (const VideoEncodeError& error) {
            last = error;
        }
    }
    // The status is -1 when the list of attempts was empty.
    throw last.value_or(VideoEncodeError(-1));
}

// Dividing first avoids the overflow of multiplying a large rate by 3; the second term restores
// what the division cuts off: 40 gives 6 + 1 = 7, the floor of 7.5.
int64_t capBytes(int64_t averageBitRate) {
    return averageBitRate / 16 * 3 + averageBitRate % 16 * 3 / 16;
}

}  // namespace VideoEncoders

}  // namespace vellox::display
