/*
 * Tests the rules for running a virtual display: which size a requested pixel size gives, which
 * requests ask for one, which display mode matches, what physical size results, and whether a
 * batch of host effects ends it. The functions work on plain values, and those that may have no
 * answer return an empty optional. `spec` applies the size rules of `virtualSize` to a whole
 * request.
 */
#include "DisplayCore/ExtendLifecycle.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::display;
using namespace vellox::display::ExtendLifecycle;

TEST(ExtendLifecycle, VirtualSize) {
    struct Case {
        PixelSize pixels;
        std::optional<PixelSize> points;
    };
    // Points are half the pixels, rounded down, with the longer side first, so 2048 x 2732 gives
    // 1366 x 1024. A side of 1279 is refused and 1280 accepted; 4097 still passes, halving to
    // 2048, while 4098 is refused.
    const Case cases[] = {
        {{2732, 2048}, PixelSize{1366, 1024}}, {{2388, 1668}, PixelSize{1194, 834}},
        {{2048, 2732}, PixelSize{1366, 1024}}, {{1280, 1280}, PixelSize{640, 640}},
        {{4097, 1280}, PixelSize{2048, 640}},  {{1279, 2000}, std::nullopt},
        {{2000, 1279}, std::nullopt},          {{4098, 2000}, std::nullopt},
        {{2000, 4098}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto spec = virtualSize(c.pixels, true);
        EXPECT_EQ(spec.has_value(), c.points.has_value()) << c.pixels.description();
        if (spec && c.points) {
            EXPECT_EQ(spec->points, *c.points) << c.pixels.description();
            EXPECT_TRUE(spec->hiDPI);
        }
    }
}

TEST(ExtendLifecycle, SpecFromRequest) {
    VideoProofs proofs;
    proofs.mac.bytes.fill(1);
    proofs.iPad.bytes.fill(2);
    auto request = [&](PixelSize size, DisplaySource source) {
        return *DisplayRequest::start(1, size, proofs, VideoCodecKind::hevc, source,
                                      DisplayCrop::full(), DisplayQuality::drawing, true);
    };
    EXPECT_EQ(spec(request({2732, 2048}, DisplaySource::virtualDisplay())),
              (VirtualDisplaySpec{{1366, 1024}, true}));
    // 768 is under the 1280 minimum, so even a request for the virtual display gives no spec.
    EXPECT_EQ(spec(request({1024, 768}, DisplaySource::virtualDisplay())), std::nullopt);
    EXPECT_EQ(spec(request({2732, 2048}, DisplaySource::mainDisplay())), std::nullopt);
    EXPECT_EQ(spec(*DisplayRequest::stop(1)), std::nullopt);
}

TEST(ExtendLifecycle, ModesAndPhysicalSize) {
    const DisplayModeInfo modes[] = {
        {1366, 1024, 1366, 1024}, {1920, 1080, 1920, 1080}, {1366, 1024, 2732, 2048}};
    // Two modes measure 1366 x 1024 points: the one backed by 2732 x 2048 pixels is the hiDPI
    // match, the one with equal pixels the plain match.
    EXPECT_EQ(modeIndex(modes, {1366, 1024}, true), 2u);
    EXPECT_EQ(modeIndex(modes, {1366, 1024}, false), 0u);
    EXPECT_EQ(modeIndex(modes, {1194, 834}, false), std::nullopt);
    // Both sides scale by one factor, so 1320:264 and 254:50.8 are the same 5:1 ratio.
    auto [w, h] = physicalSize({1320, 264});
    EXPECT_DOUBLE_EQ(w, 254);
    EXPECT_DOUBLE_EQ(h, 50.8);
}

TEST(ExtendLifecycle, EndsExtend) {
    using Host = DisplayHostCore<std::string>;
    VideoProofs proofs;
    proofs.mac.bytes.fill(1);
    proofs.iPad.bytes.fill(2);
    auto session = [&](DisplaySource source) {
        return Host::Session{"A",
                             1,
                             proofs,
                             {2732, 2048},
                             VideoCodecKind::hevc,
                             source,
                             DisplayCrop::full(),
                             DisplayQuality::drawing,
                             false,
                             {}};
    };
    const auto virtualSession = session(DisplaySource::virtualDisplay());
    const Host::Effect reply =
        Host::Reply{*DisplayReply::make(DisplayReply::State::stopped, DisplayStopReason::busy, 1,
                                        {}, {}, DisplaySource::mainDisplay(), {}),
                    "A"};
    auto ends = [](const Host::Effects& effects) {
        return endsExtend<std::string, std::hash<std::string>>(effects);
    };
    EXPECT_TRUE(ends({Host::Stop{virtualSession, DisplayStopReason::busy}, reply}));
    // A stop followed by a start of a virtual session in the same batch is a replacement, so the
    // extend goes on. Stopping display 3 or having no effects does not count as an end either.
    EXPECT_FALSE(ends({Host::Stop{virtualSession, DisplayStopReason::iPadStopped},
                       Host::Start{virtualSession}, reply}));
    EXPECT_FALSE(ends({Host::Stop{session(DisplaySource::display(3)), DisplayStopReason::busy}}));
    EXPECT_FALSE(ends({}));
}
