/*
 * Checks the arithmetic that turns a source size into a capture size and then into encoder
 * settings. Sizes are shrunk into a box with their proportions kept and both sides made even, and
 * the box comes from the chosen scale. Encoder settings then price the resulting size and frame
 * rate into a bit rate with a floor and a ceiling. The tables mix ordinary sizes with zero,
 * negative and huge ones, as none of these functions may fail on them.
 */
#include "DisplayCore/CaptureScale.h"
#include "DisplayCore/EncoderSettings.h"

#include <gtest/gtest.h>

using namespace vellox::display;

TEST(PixelSizeFit, Table) {
    struct Case {
        PixelSize box, size, expected;
    };
    // The smaller of the two side ratios is used. For 3000x2000 they are 0.64 and 0.54, and 0.54
    // gives 1620x1080. Sizes inside the box are not enlarged, apart from a side of 1 becoming 2.
    const Case cases[] = {
        {{0, 1080}, {1919, 1079}, {1919, 1079}},     // zero box side: unchanged, odd sides kept
        {{1920, 1080}, {-5, 7}, {-5, 7}},            // nonsense size: unchanged
        {{1920, 1080}, {3000, 2000}, {1620, 1080}},  // taller than the box
        {{1920, 1080}, {3840, 1080}, {1920, 540}},   // wider than the box
        {{1920, 1080}, {1919, 1079}, {1918, 1078}},  // inside: only made even
        {{1920, 1080}, {1, 1}, {2, 2}},
        {{1920, 1080}, {1921, 1}, {1920, 2}},  // a sliver still gets 2 rows
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitted(c.box, c.size), c.expected) << c.size.description();
    EXPECT_EQ(PixelSize({1920, 1080}).description(), "1920x1080");
}

TEST(CaptureScale, FitTextAndChoice) {
    struct Case {
        CaptureScale scale;
        PixelSize source, expected;
    };
    // 3441x1440 shrinks by 1920/3441, which makes the height 803.49; it is cut to 803 and then to
    // the even 802.
    const Case cases[] = {
        {CaptureScale::native, {5120, 2880}, {4096, 2304}},
        {CaptureScale::fit1080p, {2560, 1600}, {1728, 1080}},
        {CaptureScale::fit1440p, {2560, 1600}, {2304, 1440}},
        {CaptureScale::fit1440p, {1, 1}, {2, 2}},
        {CaptureScale::fit1080p, {0, 500}, {0, 500}},
        {CaptureScale::native, {1366, 768}, {1366, 768}},
        {CaptureScale::fit1080p, {3441, 1440}, {1920, 802}},  // ultrawide: width bound, 803 -> 802
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit(c.scale, c.source), c.expected)
            << rawValue(c.scale) << " " << c.source.description();

    for (const auto scale : allCaptureScales)
        EXPECT_EQ(captureScaleFromRaw(rawValue(scale)), scale);
    EXPECT_EQ(rawValue(CaptureScale::fit1440p), "fit1440p");
    // Raw names are matched with their case, so a capital letter makes the lookup fail.
    EXPECT_FALSE(captureScaleFromRaw("Native"));
    EXPECT_EQ(box(CaptureScale::native), (PixelSize{4096, 2304}));

    const auto virt = DisplaySource::virtualDisplay();
    EXPECT_EQ(choose(DisplayQuality::drawing, virt, true), CaptureScale::native);
    EXPECT_EQ(choose(DisplayQuality::drawing, virt, false), CaptureScale::fit1080p);
    EXPECT_EQ(choose(DisplayQuality::sharp, DisplaySource::mainDisplay(), true),
              CaptureScale::fit1440p);
}

TEST(EncoderSettings, PricesSizeAndRate) {
    struct Case {
        PixelSize size;
        int64_t fps;
        int64_t averageBitRate;
    };
    // The price is 0.16 bits per pixel and weighted frame: 1920 x 1080 x 60 x 0.16 = 19,906,560.
    // At 120 fps only 90 frames are charged, hence 53,084,160 for 2560x1440. Results stay between
    // 4,000,000 and 60,000,000, and sides too large to multiply in 64 bits must end at the
    // ceiling, not wrap round.
    const Case cases[] = {
        {{1920, 1080}, 60, 19'906'560}, {{2560, 1440}, 120, 53'084'160},
        {{1280, 720}, 30, 4'423'680},   {{640, 480}, 30, 4'000'000},
        {{3840, 2160}, 60, 60'000'000}, {{0, 0}, 60, 4'000'000},
        {{-1920, 1080}, 60, 4'000'000}, {{INT64_MAX, INT64_MAX}, 60, 60'000'000},
    };
    for (const auto& c : cases) {
        const auto s = EncoderSettings::make(VideoCodecKind::hevc, c.size, c.fps);
        EXPECT_EQ(s.averageBitRate, c.averageBitRate) << c.size.description() << "@" << c.fps;
    }
    const auto s = EncoderSettings::make(VideoCodecKind::hevc, {3840, 2160}, 60);
    // 60,000,000 bits are 7,500,000 bytes per second, and the cap allows 1.5 times that in its one
    // second window.
    EXPECT_EQ(s.capBytesPerWindow, 11'250'000);
    EXPECT_EQ(s.capWindowSeconds, 1.0);
    EXPECT_EQ(s.maxKeyFrameInterval, 60);
    EXPECT_FALSE(s.allowFrameReordering);
    EXPECT_TRUE(s.realTime);
    EXPECT_EQ(s.format(), VideoFormatChoice::hevc());

    // A frame rate of 0 is raised to 1, which also keeps the key frame interval from becoming 0.
    auto h264 = EncoderSettings::make(VideoCodecKind::h264, {1920, 1080}, 0);
    EXPECT_EQ(h264.framesPerSecond, 1);
    EXPECT_EQ(h264.maxKeyFrameInterval, 1);
    h264.chroma = ChromaFormat::yuv444;
    EXPECT_EQ(h264.format(), VideoFormatChoice::h264());  // H.264 is always 4:2:0
}

TEST(EncoderSettings, WeightsFramesAboveSixtyHalf) {
    // Frames up to 60 count in full and the rest half, in whole numbers: 120 gives 60 + 30, and 61
    // gives 60 + 0.
    const std::pair<int64_t, int64_t> cases[] = {{120, 90}, {90, 75}, {61, 60}, {60, 60},
                                                 {59, 59},  {30, 30}, {0, 1},   {-5, 1}};
    for (const auto& [rate, weighted] : cases)
        EXPECT_EQ(EncoderSettings::effectiveFrameRate(rate), weighted) << rate;
}
