#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DisplayCodec/VideoDecoder.h"
#include "DisplayCodec/VideoEncoder.h"

namespace vellox::display {

// Measures an encoder setting on a synthetic desktop: the test card is typed into, left still and
// scrolled at 60 frames per second through the encoder Display mode uses and back through the
// decoder, reporting encode times, key frames, output size and picture quality (PSNR and SSIM of
// the decoded picture against the drawn one) for still and moving content apart. Runs
// synchronously on the calling thread.
namespace CodecBench {

struct Mode {
    VideoFormatChoice format;
    bool skipUnchanged = false;  // unchanged frames are not encoded at all

    // "H.264 4:2:0, changed frames only", "HEVC 4:4:4, every frame".
    std::string description() const;
    // H.264 4:2:0, changed frames only.
    static Mode before();
    // The five modes compared: before; HEVC 4:2:0 and 4:4:4 changed frames only; H.264 4:2:0 and
    // HEVC 4:4:4 every frame.
    static const std::vector<Mode>& matrix();

    bool operator==(const Mode&) const = default;
};

struct Phase {
    enum class Kind : uint8_t { typing, still, scrolling };
    Kind kind = Kind::still;
    int64_t seconds = 0;
    bool operator==(const Phase&) const = default;
};

struct Quality {
    double lumaPSNR = 0;
    double redPSNR = 0;
    double bluePSNR = 0;
    double lumaSSIM = 0;
    bool operator==(const Quality&) const = default;
};

struct Result {
    Mode mode;
    std::string streamLabel;  // of the last stream format seen; empty when none
    double seconds = 0;
    int64_t framesEncoded = 0;
    int64_t keyframes = 0;
    int64_t bytes = 0;
    double encodeMillisP50 = 0;
    double encodeMillisP95 = 0;
    Quality still;
    Quality moving;

    double megabytesPerMinute() const;
};

// What ended a run; what() is "encoder: ...", "decoder: ..." or "setup: ...".
class BenchError : public std::runtime_error {
public:
    enum class Kind : uint8_t { encoder, decoder, setup };
    BenchError(Kind kind, const std::string& text);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Carries the encoder's latest result from its output thread to the run.
class Collector {
public:
    // The encoder's sink: keeps the result and signals.
    void deliver(EncodeResult result);
    // Forgets the kept result and any signal not yet taken.
    void reset();
    // Waits up to two seconds for a signal; the kept result, or nothing.
    std::optional<EncodeResult> wait();

private:
    std::mutex lock;
    std::condition_variable signalled;
    std::optional<EncodeResult> state;
    int64_t signals = 0;
};

// The pangram the typing phases type, 95 characters, over and over.
inline constexpr std::string_view typingCharacters =
    "The quick brown fox jumps over the lazy dog, 0123456789. Sphinx of black quartz, judge my "
    "vow! ";

// Typing 15 s, still 10, scrolling 10, still 10, typing 10, still 5.
const std::vector<Phase>& schedule();
// The phases that fit the budget in whole seconds, the last one shortened; none for a budget of 0
// or less.
std::vector<Phase> cutSchedule(const std::vector<Phase>& phases, int64_t budgetSeconds);

// Throws BenchError. Width and height are 1 to 65,535. `encoders` and `decoders` replace the
// FFmpeg ones (the encoder maker is expected to try its fallbacks itself).
Result run(const Mode& mode, int64_t width, int64_t height,
           std::optional<int64_t> budgetSeconds = std::nullopt, EncoderMaker encoders = {},
           DecoderMaker decoders = {});

// Nothing unless both are BGRA pictures of one size.
std::optional<Quality> measureQuality(const PixelBuffer& decoded, const PixelBuffer& source);

struct Sample {
    std::vector<std::vector<uint8_t>> parameterSets;
    std::vector<uint8_t> data;
};
// One HEVC 4:4:4 key frame of the test card, or nothing when no encoder here makes one.
std::optional<Sample> sampleKeyframe(int64_t width, int64_t height, EncoderMaker encoders = {});

}  // namespace CodecBench

}  // namespace vellox::display
