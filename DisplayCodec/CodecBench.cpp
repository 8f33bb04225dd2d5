/*
 * Plays a fixed schedule of typing, still and scrolling slots through an encoder and a decoder and
 * sums up speed, size and quality. For a changed slot, run alters the test card, draw renders and
 * converts it, and encode submits it and blocks until the Collector hands over the result. handle
 * then counts the frame, makes a decoder when the stream format calls for one, and decodes. The
 * drawn BGRA picture is kept beside the decoded one so that measure can compare them.
 * sampleKeyframe uses the same parts for a single frame.
 */
#include "DisplayCodec/CodecBench.h"

#include <algorithm>
#include <chrono>

#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCodec/FfmpegVideoEncoder.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCodec/TestCard.h"
#include "DisplayCore/PictureQuality.h"

namespace vellox::display::CodecBench {

namespace {

// One sixtieth of a second in nanoseconds, rounded up.
constexpr uint64_t slotNanos = 16'666'667;
constexpr int64_t framesPerSecond = 60;
constexpr std::size_t maxTyped = 120;

std::string kindWord(BenchError::Kind kind) {
    switch (kind) {
    case BenchError::Kind::encoder: return "encoder";
    case BenchError::Kind::decoder: return "decoder";
    case BenchError::Kind::setup: return "setup";
    }
    return "setup";
}

// Appends the next character, wrapping round the pangram by index. The oldest text is dropped from
// the front, so the card holds at most 120 characters however long the run.
void typeOne(TestCard& card) {
    card.typed.push_back(
        typingCharacters[static_cast<std::size_t>(card.typingIndex) % typingCharacters.size()]);
    card.typingIndex += 1;
    if (card.typed.size() > maxTyped) card.typed.erase(0, card.typed.size() - maxTyped);
}

// With no samples the figures stay 0, which also avoids dividing by zero.
Quality mean(const std::vector<Quality>& samples) {
    Quality out;
    if (samples.empty()) return out;
    for (const Quality& q : samples) {
        out.lumaPSNR += q.lumaPSNR;
        out.redPSNR += q.redPSNR;
        out.bluePSNR += q.bluePSNR;
        out.lumaSSIM += q.lumaSSIM;
    }
    const auto n = static_cast<double>(samples.size());
    return {out.lumaPSNR / n, out.redPSNR / n, out.bluePSNR / n, out.lumaSSIM / n};
}

EncoderSettings settingsFor(VideoFormatChoice format, int64_t width, int64_t height) {
    EncoderSettings settings =
        EncoderSettings::make(format.codec, {width, height}, framesPerSecond);
    settings.chroma = format.chroma;
    return settings;
}

// Everything one run keeps between slots.
struct Run {
    // A reference to the caller's mode, which must outlive this object.
    const Mode& mode;
    TestCard card;
    std::unique_ptr<PixelConverter> converter;
    // Declared before the encoder, so it is destroyed after it: the encoder's sink holds a pointer
    // to this collector.
    Collector collector;
    std::unique_ptr<VideoEncoder> encoder;
    DecoderMaker decoders;
    std::unique_ptr<VideoDecoder> decoder;
    std::optional<PixelBuffer> source;
    SharedPixelBuffer lastInput;
    SharedPixelBuffer lastDecoded;
    Result result;
    std::vector<uint64_t> encodeTimes;
    std::vector<Quality> stillSamples;
    std::vector<Quality> movingSamples;
    // Slots passed so far, encoded or skipped. It gives the frame time, and 0 means that nothing
    // has been encoded yet.
    uint64_t counter = 0;

    Run(const Mode& mode, PixelSize size) : mode(mode), card(size) {}

    // Keeps both forms of the picture: source for the quality comparison and lastInput for the
    // encoder, which may be given the same input again in later slots.
    void draw() {
        source = card.render();
        std::optional<PixelBuffer> input;
        if (source) input = converter->convert(*source, pixelFormat(mode.format.chroma));
        if (!source || !input) throw BenchError(BenchError::Kind::setup, "render or convert");
        lastInput = std::make_shared<const PixelBuffer>(std::move(*input));
    }

    void encode() {
        // Clears leftovers first, so that wait cannot return the result of an earlier frame.
        collector.reset();
        // The time follows the slot number, so skipped slots leave gaps in it. The last argument
        // is true until a first frame has been counted.
        const int32_t status =
            encoder->encode(lastInput, counter * slotNanos, result.framesEncoded == 0);
        if (status != 0)
            throw BenchError(BenchError::Kind::encoder, "encode status " + std::to_string(status));
        auto output = collector.wait();
        if (!output || !std::holds_alternative<EncodedFrame>(*output))
            throw BenchError(BenchError::Kind::encoder, "no output within 2 s");
        handle(std::get<EncodedFrame>(*output));
    }

    // The parameter sets come first because the decoder must exist before this frame's data is
    // decoded. A frame without them goes to the decoder already in place.
    void handle(const EncodedFrame& frame) {
        if (frame.parameterSets) {
            try {
                const auto& settings = encoder->settings();
                // The casts to 16 bits rely on the size limit of 65,535 that run sets for its
                // callers.
                StreamFormat format =
                    StreamFormat::make(settings.codec, static_cast<uint16_t>(settings.size.width),
                                       static_cast<uint16_t>(settings.size.height), framesPerSecond,
                                       *frame.parameterSets);
                result.streamLabel = label(format);
                // A decoder that accepts the new format is kept. Otherwise the old one is released
                // before its successor is made, so the two never exist together.
                if (!decoder || !decoder->accepts(format)) {
                    decoder.reset();
                    try {
                        decoder = decoders(format, false);
                    } catch (const std::exception& error) {
                        // Rethrown as BenchError, this passes the outer catch and ends the run,
                        // whereas a VideoChannelError from building the format does not.
                        throw BenchError(BenchError::Kind::decoder, error.what());
                    }
                }
            } catch (const VideoChannelError&) {
                // A format that does not build is passed over.
            }
        }
        result.framesEncoded += 1;
        result.bytes += static_cast<int64_t>(frame.data.size());
        if (frame.isKeyframe) result.keyframes += 1;
        // The times are unsigned, so an end before the start would wrap to a huge value; it counts
        // as 0 instead.
        encodeTimes.push_back(
            frame.encodeEnd > frame.encodeStart ? frame.encodeEnd - frame.encodeStart : 0);
        if (decoder) {
            try {
                lastDecoded = decoder->decode(frame.data);
            } catch (const std::exception& error) {
                throw BenchError(BenchError::Kind::decoder, error.what());
            }
        }
        counter += 1;
    }

    void measure(std::vector<Quality>& into) {
        // Nothing is sampled until a frame has been both drawn and decoded.
        if (!lastDecoded || !source) return;
        if (auto quality = measureQuality(*lastDecoded, *source)) into.push_back(*quality);
    }
};

}  // namespace

std::string Mode::description() const {
    return format.label() + (skipUnchanged ? ", changed frames only" : ", every frame");
}

Mode Mode::before() {
    return {VideoFormatChoice::h264(), true};
}

// Built on the first call and shared afterwards, so the returned reference stays valid.
const std::vector<Mode>& Mode::matrix() {
    static const std::vector<Mode> modes = {
        before(),
        {VideoFormatChoice::hevc(), true},
        {VideoFormatChoice::hevc444(), true},
        {VideoFormatChoice::h264(), false},
        {VideoFormatChoice::hevc444(), false},
    };
    return modes;
}

// Uses decimal megabytes: 3,000,000 bytes over 20 seconds give 9 per minute. A run of no length
// gives 0.
double Result::megabytesPerMinute() const {
    if (seconds <= 0) return 0;
    return static_cast<double>(bytes) / 1'000'000.0 * 60.0 / seconds;
}

BenchError::BenchError(Kind kind, const std::string& text)
    : std::runtime_error(kindWord(kind) + ": " + text), kind_(kind) {}

// Runs on the encoder's output thread. A newer result replaces the kept one, but each delivery
// adds a signal; the lock is released before waking the waiter, which needs it.
void Collector::deliver(EncodeResult result) {
    {
        std::lock_guard guard(lock);
        state = std::move(result);
        signals += 1;
    }
    signalled.notify_all();
}

void Collector::reset() {
    std::lock_guard guard(lock);
    state.reset();
    signals = 0;
}

std::optional<EncodeResult> Collector::wait() {
    std::unique_lock guard(lock);
    // The predicate covers a result delivered before the wait began as well as wake-ups without a
    // signal.
    if (!signalled.wait_for(guard, std::chrono::seconds(2), [this] { return signals > 0; }))
        return std::nullopt;
    signals -= 1;
    // Returns a copy and keeps the state. After two deliveries, two waits succeed and both return
    // the later result.
    return state;
}

const std::vector<Phase>& schedule() {
    using Kind = Phase::Kind;
    static const std::vector<Phase> phases = {{Kind::typing, 15},    {Kind::still, 10},
                                              {Kind::scrolling, 10}, {Kind::still, 10},
                                              {Kind::typing, 10},    {Kind::still, 5}};
    return phases;
}

// A budget of 20 seconds on the standard schedule keeps 15 of typing and 5 of still. A budget
// above the total keeps the phases whole.
std::vector<Phase> cutSchedule(const std::vector<Phase>& phases, int64_t budgetSeconds) {
    std::vector<Phase> kept;
    int64_t remaining = budgetSeconds;
    for (const Phase& phase : phases) {
        if (remaining <= 0) break;
        const int64_t length = std::min(phase.seconds, remaining);
        kept.push_back({phase.kind, length});
        remaining -= length;
    }
    return kept;
}

std::optional<Quality> measureQuality(const PixelBuffer& decoded, const PixelBuffer& source) {
    if (decoded.format != PixelFormat::bgra || source.format != PixelFormat::bgra ||
        decoded.size != source.size || decoded.planes.empty() || source.planes.empty())
        return std::nullopt;
    // Each picture is read with its own row stride, so differing padding does not matter.
    const auto a = PictureQuality::planes(decoded.planes[0].bytes, decoded.size.width,
                                          decoded.size.height, decoded.planes[0].bytesPerRow);
    const auto b = PictureQuality::planes(source.planes[0].bytes, source.size.width,
                                          source.size.height, source.planes[0].bytesPerRow);
    const auto luma = PictureQuality::psnr(a.luma, b.luma);
    const auto red = PictureQuality::psnr(a.red, b.red);
    const auto blue = PictureQuality::psnr(a.blue, b.blue);
    const auto ssim = PictureQuality::ssim(a.luma, b.luma, decoded.size.width, decoded.size.height);
    // One missing figure drops the whole sample, so the means are taken over complete sets.
    if (!luma || !red || !blue || !ssim) return std::nullopt;
    return Quality{*luma, *red, *blue, *ssim};
}

// Sets everything up, steps through the slots without pacing them to real time, and then condenses
// the samples. A failed set-up, encode or decode leaves as a BenchError, without a partial result.
Result run(const Mode& mode, int64_t width, int64_t height, std::optional<int64_t> budgetSeconds,
           EncoderMaker encoders, DecoderMaker decoders) {
    Run state(mode, {width, height});
    state.converter = PixelConverter::make();
    if (!state.converter) throw BenchError(BenchError::Kind::setup, "pixel transfer session");
    state.decoders = decoders ? std::move(decoders) : FfmpegVideoDecoder::maker();
    try {
        const EncoderSettings settings = settingsFor(mode.format, width, height);
        auto sink = [collector = &state.collector](EncodeResult r) {
            collector->deliver(std::move(r));
        };
        state.encoder =
            encoders ? encoders(settings, sink) : FfmpegVideoEncoder::make(settings, sink);
        // A maker that returns null is treated like one that throws: the catch below turns both
        // into an encoder error.
        if (!state.encoder) throw VideoEncodeError(-1);
    } catch (const std::exception& error) {
        throw BenchError(BenchError::Kind::encoder, error.what());
    }

    const std::vector<Phase> phases =
        budgetSeconds ? cutSchedule(schedule(), *budgetSeconds) : schedule();
    state.result.mode = mode;
    // This is the scheduled length, not the time the run takes, so megabytesPerMinute does not
    // depend on the machine's speed.
    for (const Phase& phase : phases)
        state.result.seconds += static_cast<double>(phase.seconds);

    for (const Phase& phase : phases) {
        const int64_t slots = phase.seconds * framesPerSecond;
        for (int64_t slot = 0; slot < slots; ++slot) {
            bool fresh = false;
            switch (phase.kind) {
            case Phase::Kind::scrolling:
                state.card.scroll += 2;
                fresh = true;
                break;
            case Phase::Kind::typing:
                // One character every six slots makes ten a second, so 15 seconds type 150. The
                // second test matters for a first frame.
                if (slot % 6 == 0 || state.counter == 0) {
                    typeOne(state.card);
                    fresh = true;
                }
                break;
            // A still phase draws just when it opens the run, to have a picture to hold.
            case Phase::Kind::still: fresh = state.counter == 0; break;
            }
            bool moving = false;
            if (fresh) {
                state.draw();
                state.encode();
                moving = phase.kind != Phase::Kind::still;
            } else if (!state.lastInput) {
                continue;
            } else if (mode.skipUnchanged) {
                // The slot still counts, so the next encoded frame carries its true time.
                state.counter += 1;
                continue;
            } else {
                // Submits the same input again; source is unchanged too, so the comparison still
                // fits.
                state.encode();
            }
            // Samples twice a second. Multiples of 30 are also multiples of 6, so typing slots
            // sampled here have just been redrawn, whichever way the mode treats unchanged frames.
            if (moving && slot % 30 == 0) state.measure(state.movingSamples);
        }
        // Measured once, at the end of the phase, when a mode that encodes unchanged frames has
        // had the whole phase to refine the picture.
        if (phase.kind == Phase::Kind::still && slots > 0) state.measure(state.stillSamples);
    }
    state.encoder.reset();  // completes anything still pending

    std::vector<uint64_t>& times = state.encodeTimes;
    // Sorting lets the percentiles be read by index: 20 times give indexes 10 and 19, and a single
    // time serves for both.
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        const std::size_t n = times.size();
        state.result.encodeMillisP50 = static_cast<double>(times[n / 2]) / 1e6;
        state.result.encodeMillisP95 =
            static_cast<double>(times[std::min(n * 95 / 100, n - 1)]) / 1e6;
    }
    state.result.still = mean(state.stillSamples);
    state.result.moving = mean(state.movingSamples);
    return state.result;
}

// Unlike run, it answers with nothing when the encoder cannot be made or a later check fails, so
// callers can use it as a probe.
std::optional<Sample> sampleKeyframe(int64_t width, int64_t height, EncoderMaker encoders) {
    Collector collector;
    std::unique_ptr<VideoEncoder> encoder;
    try {
        const EncoderSettings settings = settingsFor(VideoFormatChoice::hevc444(), width, height);
        auto sink = [&collector](EncodeResult r) { collector.deliver(std::move(r)); };
        encoder = encoders ? encoders(settings, sink) : FfmpegVideoEncoder::make(settings, sink);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The maker may have fallen back to another format, so the encoder's actual settings are
    // checked, not the requested ones.
    if (!encoder || encoder->settings().format() != VideoFormatChoice::hevc444())
        return std::nullopt;
    auto converter = PixelConverter::make();
    auto card = TestCard({width, height}).render();
    if (!converter || !card) return std::nullopt;
    auto input = converter->convert(*card, PixelFormat::yuv444p10);
    if (!input) return std::nullopt;
    if (encoder->encode(std::make_shared<const PixelBuffer>(std::move(*input)), 1, true) != 0)
        return std::nullopt;
    auto output = collector.wait();
    // The result was already copied out of the collector, so the encoder can go before the frame
    // is examined.
    encoder.reset();
    if (!output || !std::holds_alternative<EncodedFrame>(*output)) return std::nullopt;
    auto& frame = std::get<EncodedFrame>(*output);
    // A decoder starting from nothing needs both the key frame and its parameter sets, so a frame
    // lacking either is no use as a sample.
    if (!frame.isKeyframe || !frame.parameterSets) return std::nullopt;
    return Sample{*frame.parameterSets, std::move(frame.data)};
}

}  // namespace vellox::display::CodecBench
