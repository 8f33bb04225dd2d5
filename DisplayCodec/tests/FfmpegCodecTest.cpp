#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

#include "CodecTestSupport.h"
#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCodec/FfmpegVideoEncoder.h"
#include "DisplayCodec/NalUnits.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCodec/TestCard.h"
#include "Platform/ThreadPriority.h"

using namespace vellox::display;
using vellox::display::testing::lumaPsnr;
using vellox::display::testing::ResultQueue;

namespace {

struct Picture {
    PixelBuffer bgra;
    SharedPixelBuffer input;
};

Picture cardPicture(PixelSize size, PixelFormat format, int64_t scroll = 0) {
    TestCard card(size);
    card.scroll = scroll;
    card.typed = "Typing into the field";
    PixelBuffer bgra = *card.render();
    auto converter = PixelConverter::make();
    auto input = converter->convert(bgra, format);
    return {std::move(bgra), std::make_shared<const PixelBuffer>(std::move(*input))};
}

StreamFormat formatOf(const VideoEncoder& encoder, const EncodedFrame& frame) {
    return StreamFormat::make(
        encoder.settings().codec, static_cast<uint16_t>(encoder.settings().size.width),
        static_cast<uint16_t>(encoder.settings().size.height), 60, *frame.parameterSets);
}

struct RoundTrip {
    VideoFormatChoice format;
    PixelSize size;
    double minimumPsnr;
};

class EncodeDecodeTest : public ::testing::TestWithParam<RoundTrip> {};

// Text at 20 Mbit/s and above loses little: a luma PSNR under 35 dB means visibly smeared
// glyphs (wrong colour range, chroma misplaced, or a broken conversion), not coding loss.
TEST_P(EncodeDecodeTest, DecodedPictureMatchesTheSource) {
    const RoundTrip& trip = GetParam();
    ResultQueue results;
    EncoderSettings settings = EncoderSettings::make(trip.format.codec, trip.size, 60);
    settings.chroma = trip.format.chroma;
    settings.averageBitRate = 20'000'000;
    auto encoder = FfmpegVideoEncoder::make(settings, results.sink());
    ASSERT_EQ(encoder->settings().format(), trip.format) << encoder->info().description();
    EXPECT_EQ(encoder->info().reorderingReported, false);

    const PixelFormat input = pixelFormat(trip.format.chroma);
    std::unique_ptr<VideoDecoder> decoder;
    for (int i = 0; i < 3; ++i) {
        Picture picture = cardPicture(trip.size, input, i * 2);
        ASSERT_EQ(encoder->encode(picture.input, 1000 + i, i == 0), 0);
        EncodedFrame frame = results.nextFrame();
        ASSERT_FALSE(frame.data.empty());
        EXPECT_EQ(frame.captureTime, 1000u + i);
        EXPECT_LE(frame.encodeStart, frame.encodeEnd);
        EXPECT_EQ(frame.isKeyframe, i == 0);
        EXPECT_EQ(frame.parameterSets.has_value(), frame.isKeyframe);
        if (i == 0) {
            const auto sets = *frame.parameterSets;
            EXPECT_EQ(sets.size(), trip.format.codec == VideoCodecKind::hevc ? 3u : 2u);
            for (const auto& set : sets)
                EXPECT_TRUE(NalUnits::isParameterSet(settings.codec, set));
            decoder = FfmpegVideoDecoder::make(formatOf(*encoder, frame));
            const auto info = ParameterSetInspector::inspect(settings.codec, sets);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->chroma, trip.format.chroma);
        }
        SharedPixelBuffer decoded = decoder->decode(frame.data);
        ASSERT_EQ(decoded->size, trip.size);
        EXPECT_GT(lumaPsnr(*decoded, picture.bgra), trip.minimumPsnr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EncodeDecodeTest,
    ::testing::Values(RoundTrip{VideoFormatChoice::h264(), {1920, 1080}, 35},
                      RoundTrip{VideoFormatChoice::hevc(), {1280, 720}, 35},
                      RoundTrip{VideoFormatChoice::hevc444(), {640, 360}, 35}),
    [](const auto& info) {
        return std::string(info.param.format.codec == VideoCodecKind::hevc ? "HEVC" : "H264") +
               (info.param.format.chroma == ChromaFormat::yuv444 ? "444" : "420");
    });

TEST(FfmpegVideoEncoder, ForcedKeyframesAndATimeIntervalOfOneSecond) {
    ResultQueue results;
    EncoderSettings settings = EncoderSettings::make(VideoCodecKind::h264, {320, 240}, 10);
    settings.maxKeyFrameInterval = 1000;  // the one-second rule still gives one every 10 frames
    auto encoder = FfmpegVideoEncoder::make(settings, results.sink());
    EXPECT_EQ(encoder->info().keyFrameIntervalReported, 10);
    Picture picture = cardPicture({320, 240}, PixelFormat::nv12);
    std::vector<bool> keys;
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(encoder->encode(picture.input, i, i == 4), 0);
        keys.push_back(results.nextFrame().isKeyframe);
    }
    EXPECT_TRUE(keys[0]);
    EXPECT_TRUE(keys[4]);
    EXPECT_FALSE(keys[5]);
    EXPECT_TRUE(keys[14] || keys[10]);

    // Sparse frames: a second after the last key frame the next one is due, whatever the count;
    // a capture time past the signed range is kept as its largest value.
    const uint64_t times[] = {50'000'000'000, 50'400'000'000, 50'900'000'000, 51'000'000'000,
                              std::numeric_limits<uint64_t>::max()};
    std::vector<EncodedFrame> sparse;
    for (uint64_t t : times) {
        ASSERT_EQ(encoder->encode(picture.input, t, false), 0);
        sparse.push_back(results.nextFrame());
    }
    EXPECT_FALSE(sparse[1].isKeyframe);
    EXPECT_FALSE(sparse[2].isKeyframe);
    EXPECT_TRUE(sparse[0].isKeyframe);
    EXPECT_TRUE(sparse[3].isKeyframe);
    EXPECT_EQ(sparse[4].captureTime, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(sparse[4].presentationTime, std::numeric_limits<int64_t>::max());
}

// Encoding runs on the encoder's own thread, which asks for Display mode's priority as it starts.
TEST(FfmpegVideoEncoder, ItsThreadAsksForTheEncodePriority) {
    auto priority = std::make_shared<vellox::platform::MemoryThreadPriority>();
    vellox::platform::installThreadPriority(priority);
    ResultQueue results;
    auto encoder = FfmpegVideoEncoder::make(
        EncoderSettings::make(VideoCodecKind::h264, {320, 240}, 10), results.sink());
    Picture picture = cardPicture({320, 240}, PixelFormat::nv12);
    ASSERT_EQ(encoder->encode(picture.input, 0, true), 0);
    results.nextFrame();
    encoder.reset();
    vellox::platform::installThreadPriority(nullptr);

    const auto requests = priority->requests();
    ASSERT_EQ(requests.size(), 1u);  // one slice: x264 starts no threads of its own
    EXPECT_EQ(requests[0].role, vellox::platform::ThreadRole::displayEncode);
    EXPECT_NE(requests[0].thread, std::this_thread::get_id());
}

// x264's slice threads are made inside the codec and never ask: the encoder raises each by its
// kernel id, and nothing else (the test's threads, the encoder's own) is raised that way.
TEST(FfmpegVideoEncoder, TheCodecsSliceThreadsAreRaisedToo) {
    auto priority = std::make_shared<vellox::platform::MemoryThreadPriority>();
    vellox::platform::installThreadPriority(priority);
    const vellox::platform::StartedThreads census;
    ResultQueue results;
    // Tall enough for a slice thread per 270 rows where the machine has the cores.
    const PixelSize size{320, 1080};
    auto encoder = FfmpegVideoEncoder::make(EncoderSettings::make(VideoCodecKind::h264, size, 60),
                                            results.sink());
    Picture picture = cardPicture(size, PixelFormat::nv12);
    ASSERT_EQ(encoder->encode(picture.input, 0, true), 0);
    results.nextFrame();
    const std::vector<uint64_t> started = census.started();
    encoder.reset();
    vellox::platform::installThreadPriority(nullptr);

    std::vector<uint64_t> byId;
    uint64_t worker = 0;
    for (const auto& request : priority->requests()) {
        EXPECT_EQ(request.role, vellox::platform::ThreadRole::displayEncode);
        if (request.thread == std::thread::id())
            byId.push_back(request.threadId);
        else
            worker = request.threadId;
    }
    // Every thread the encoder started is raised once: its own as it starts, the codec's by id.
    std::vector<uint64_t> raised = byId;
    raised.push_back(worker);
    std::sort(raised.begin(), raised.end());
    EXPECT_EQ(raised, started);
    EXPECT_EQ(std::count(byId.begin(), byId.end(), worker), 0);
    if (std::thread::hardware_concurrency() >= 4) {
        EXPECT_GE(byId.size(), 2u);
    }
}

TEST(FfmpegVideoEncoder, BitRateChangesAndDescription) {
    ResultQueue results;
    EncoderSettings settings = EncoderSettings::make(VideoCodecKind::h264, {320, 240}, 60);
    settings.averageBitRate = 40'999'999;
    auto encoder = FfmpegVideoEncoder::make(settings, results.sink());
    EXPECT_EQ(encoder->currentBitRate(), 40'999'999);
    EXPECT_EQ(encoder->info().description(),
              "H.264 4:2:0 320x240 40 Mbit/s, low-latency rate control, software");
    EXPECT_TRUE(encoder->setBitRate(8'000'000));
    EXPECT_EQ(encoder->currentBitRate(), 8'000'000);
    EXPECT_TRUE(encoder->setBitRate(0));
    EXPECT_EQ(encoder->currentBitRate(), 1);
    // The change reaches the running encoder: frames still come.
    EXPECT_TRUE(encoder->setBitRate(2'000'000));
    Picture picture = cardPicture({320, 240}, PixelFormat::nv12);
    ASSERT_EQ(encoder->encode(picture.input, 1, false), 0);
    EXPECT_FALSE(results.nextFrame().data.empty());

    // x265 takes no new rate while running: refused, the old one stays.
    settings.codec = VideoCodecKind::hevc;
    auto hevc = FfmpegVideoEncoder::make(settings, results.sink());
    EXPECT_FALSE(hevc->setBitRate(1'000'000));
    EXPECT_EQ(hevc->currentBitRate(), 40'999'999);
}

TEST(FfmpegVideoEncoder, ConvertsOtherPicturesAndCompletesPendingFramesWhenReleased) {
    ResultQueue results;
    EncoderSettings settings = EncoderSettings::make(VideoCodecKind::h264, {320, 240}, 60);
    auto encoder = FfmpegVideoEncoder::make(settings, results.sink());
    TestCard card({640, 480});
    auto bgra = std::make_shared<const PixelBuffer>(*card.render());
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(encoder->encode(bgra, i, false), 0);
    encoder.reset();
    for (int i = 0; i < 5; ++i) {
        auto result = results.next(std::chrono::milliseconds(0));
        ASSERT_TRUE(result);
        EXPECT_TRUE(std::holds_alternative<EncodedFrame>(*result));
    }
}

// A real-time 1080p frame is coded as several slices at once (one per thread), each a unit the
// decoder takes on its own; the picture still decodes whole.
TEST(FfmpegVideoEncoder, RealTimeFramesAreCodedInParallelSlices) {
    if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "too few cores to split frames";
    ResultQueue results;
    EncoderSettings settings = EncoderSettings::make(VideoCodecKind::h264, {1920, 1080}, 60);
    auto encoder = FfmpegVideoEncoder::make(settings, results.sink());
    Picture picture = cardPicture(settings.size, PixelFormat::nv12);
    ASSERT_EQ(encoder->encode(picture.input, 1, true), 0);
    EncodedFrame frame = results.nextFrame();
    ASSERT_TRUE(frame.parameterSets);
    auto annexB = NalUnits::toAnnexB(frame.data);
    ASSERT_TRUE(annexB);
    int slices = 0;
    for (auto unit : NalUnits::split(*annexB))
        if (NalUnits::type(VideoCodecKind::h264, unit) == 5) ++slices;  // IDR slice
    EXPECT_GT(slices, 1);
    auto decoder = FfmpegVideoDecoder::make(formatOf(*encoder, frame));
    SharedPixelBuffer decoded = decoder->decode(frame.data);
    ASSERT_TRUE(decoded);
    EXPECT_GT(lumaPsnr(*decoded, picture.bgra), 35);
}

// BT.709 video range of full-range RGB, worked out in floating point.
struct Ycc {
    double y, cb, cr;
};
Ycc bt709(double r, double g, double b) {
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + luma * 219 / 255, 128 + (b - luma) / 1.8556 * 224 / 255,
            128 + (r - luma) / 1.5748 * 224 / 255};
}

// Screen grabs of the encoder's size take the direct route to NV12; its colours and its layout
// (rows wider than the picture, widths that leave a tail after whole vector steps, each Cb/Cr
// the mean of its 2 x 2 block) must be those of the formula.
TEST(PixelConverter, ScreenGrabsBecomeBt709VideoRangeNv12) {
    struct Colour {
        uint8_t r, g, b;
        uint8_t y, cb, cr;
    };
    for (const Colour& c : {Colour{255, 255, 255, 235, 128, 128}, Colour{0, 0, 0, 16, 128, 128},
                            Colour{255, 0, 0, 63, 102, 240}, Colour{0, 255, 0, 173, 42, 26},
                            Colour{0, 0, 255, 32, 240, 118}}) {
        const std::vector<uint8_t> grab = [&] {
            std::vector<uint8_t> pixels;
            for (int i = 0; i < 32 * 2; ++i)
                pixels.insert(pixels.end(), {c.b, c.g, c.r, 0});
            return pixels;
        }();
        auto nv12 = *PixelBuffer::make(PixelFormat::nv12, {32, 2});
        ASSERT_TRUE(PixelConverter::make()->convertBgrx(grab.data(), 32 * 4, {32, 2}, nv12));
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(nv12.row(0, 0)[x], c.y) << +c.r << "," << +c.g << "," << +c.b;
            EXPECT_EQ(nv12.row(0, 1)[x], c.y);
            EXPECT_EQ(nv12.row(1, 0)[x], x % 2 == 0 ? c.cb : c.cr);
        }
    }

    // Pixels of varied colour in rows wider than the picture, 6 rows of 38 pixels (a 16-pixel
    // vector step and a tail), 54 (a 32-pixel step, a 16-pixel one and a tail) and 70 (two
    // 32-pixel steps and a tail).
    for (const int64_t width : {38, 54, 70}) {
        SCOPED_TRACE(width);
        const PixelSize size{width, 6};
        const int64_t stride = (width + 7) * 4;
        std::vector<uint8_t> grab(static_cast<std::size_t>(stride * size.height));
        for (std::size_t i = 0; i < grab.size(); ++i)
            grab[i] = static_cast<uint8_t>((i * 37 + i / 7 * 11) % 256);
        auto nv12 = *PixelBuffer::make(PixelFormat::nv12, size);
        ASSERT_TRUE(PixelConverter::make()->convertBgrx(grab.data(), stride, size, nv12));
        auto at = [&](int64_t x, int64_t y, int channel) {
            return static_cast<double>(
                grab[static_cast<std::size_t>(y * stride + x * 4 + channel)]);
        };
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x)
                EXPECT_NEAR(nv12.row(0, y)[x], bt709(at(x, y, 2), at(x, y, 1), at(x, y, 0)).y, 0.6)
                    << x << "," << y;
        for (int64_t y = 0; y < size.height / 2; ++y)
            for (int64_t x = 0; x < size.width / 2; ++x) {
                double r = 0, g = 0, b = 0;
                for (int64_t dy = 0; dy < 2; ++dy)
                    for (int64_t dx = 0; dx < 2; ++dx) {
                        r += at(2 * x + dx, 2 * y + dy, 2) / 4;
                        g += at(2 * x + dx, 2 * y + dy, 1) / 4;
                        b += at(2 * x + dx, 2 * y + dy, 0) / 4;
                    }
                const Ycc expected = bt709(r, g, b);
                EXPECT_NEAR(nv12.row(1, y)[2 * x], expected.cb, 0.6) << x << "," << y;
                EXPECT_NEAR(nv12.row(1, y)[2 * x + 1], expected.cr, 0.6) << x << "," << y;
            }
    }
}

TEST(FfmpegVideoDecoder, RefusesUnusableFormatsAndFrames) {
    auto make = [](std::vector<std::vector<uint8_t>> sets) {
        return StreamFormat::make(VideoCodecKind::h264, 320, 240, 60, std::move(sets));
    };
    // A slice where a parameter set belongs, a set with the forbidden bit, no sequence set.
    for (auto sets : {std::vector<std::vector<uint8_t>>{{0x65, 0x01}},
                      std::vector<std::vector<uint8_t>>{{0xE7, 0x42}},
                      std::vector<std::vector<uint8_t>>{{0x68, 0xce, 0x38, 0x80}}}) {
        try {
            FfmpegVideoDecoder::make(make(sets));
            ADD_FAILURE() << "made a decoder";
        } catch (const VideoDecodeError& error) {
            EXPECT_EQ(error.kind(), VideoDecodeError::Kind::formatDescription);
            EXPECT_NE(error.status(), 0);
        }
    }

    ResultQueue results;
    auto encoder = FfmpegVideoEncoder::make(
        EncoderSettings::make(VideoCodecKind::h264, {320, 240}, 60), results.sink());
    Picture picture = cardPicture({320, 240}, PixelFormat::nv12);
    encoder->encode(picture.input, 1, true);
    EncodedFrame key = results.nextFrame();
    auto decoder = FfmpegVideoDecoder::make(formatOf(*encoder, key));
    EXPECT_TRUE(decoder->accepts(formatOf(*encoder, key)));
    auto otherSets = *key.parameterSets;
    otherSets.back().push_back(0x80);
    EXPECT_FALSE(decoder->accepts(make(otherSets)));

    // A length running past the end of the frame.
    std::vector<uint8_t> cut(key.data.begin(), key.data.begin() + 10);
    try {
        decoder->decode(cut);
        ADD_FAILURE() << "decoded a cut frame";
    } catch (const VideoDecodeError& error) {
        EXPECT_EQ(error.kind(), VideoDecodeError::Kind::sampleBuffer);
        EXPECT_STREQ(error.what(),
                     ("sample buffer failed (" + std::to_string(error.status()) + ")").c_str());
    }
    EXPECT_EQ(decoder->decode(key.data)->size, (PixelSize{320, 240}));
}

TEST(FfmpegVideoDecoder, HardwareRequiredWithoutARenderNodeFailsTheSession) {
    if (DecodeSupport::hevcHardware()) GTEST_SKIP() << "this machine decodes in hardware";
    const StreamFormat format = StreamFormat::make(VideoCodecKind::h264, 320, 240, 60,
                                                   {{0x67, 0x64, 0x00, 0x0d, 0xac}, {0x68, 0xee}});
    try {
        FfmpegVideoDecoder::make(format, true);
        ADD_FAILURE() << "made a hardware decoder";
    } catch (const VideoDecodeError& error) {
        EXPECT_EQ(error.kind(), VideoDecodeError::Kind::session);
    }
    EXPECT_EQ(DecodeSupport::capabilities(), VideoDecodeCapabilities::none());
}

}  // namespace
