#include "DisplayCore/AdaptiveQuality.h"
#include "DisplayCore/EncoderSettings.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vellox::display;
using Route = DisplayRoutePreset::Route;
using Reason = AdaptiveQuality::Reason;
using Decision = AdaptiveQuality::Decision;
using Window = BitrateController::Window;

namespace {

Window clean() {
    return Window{30, 0, 0, std::nullopt, 0, 0, std::nullopt};
}
Window congested() {
    return Window{30, 0, 1, std::nullopt, 0, 0, std::nullopt};
}
Window idle() {
    return Window{0, 0, 0, std::nullopt, 0, 0, std::nullopt};
}

AdaptiveQuality::Inputs in(Window window, std::optional<LinkHealth> health = std::nullopt,
                           ThermalLevel thermal = ThermalLevel::nominal) {
    return {window, health, thermal};
}

// 2560x1440, 1920x1080, 1600x900, 1280x720 at 60 frames per second on the cable.
AdaptiveQuality sharp1440() {
    return AdaptiveQuality(DisplayQuality::sharp, Route::usb, {2560, 1440}, std::nullopt, 60,
                           std::nullopt);
}

// Feeds windows until one changes the tier; the number of windows it took, or 0 after `limit`.
int windowsUntilTierChange(AdaptiveQuality& quality, const AdaptiveQuality::Inputs& inputs,
                           int limit = 200) {
    for (int i = 1; i <= limit; ++i) {
        const auto decision = quality.decide(inputs);
        if (decision && decision->size) return i;
    }
    return 0;
}

}  // namespace

TEST(AdaptiveQuality, TierLists) {
    struct Case {
        DisplayQuality quality;
        PixelSize source;
        std::optional<PixelSize> limit, first;
        std::vector<PixelSize> tiers;
    };
    const Case cases[] = {
        {DisplayQuality::sharp, {1280, 800}, {}, {}, {{1280, 800}, {1152, 720}}},
        {DisplayQuality::sharp, {0, 1080}, {}, {}, {{0, 1080}}},
        {DisplayQuality::drawing,
         {2560, 1440},
         {},
         PixelSize{2560, 1440},
         {{2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}}},
        {DisplayQuality::sharp,
         {5120, 2880},
         {},
         PixelSize{4096, 2304},
         {{4096, 2304}, {2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}}},
        {DisplayQuality::sharp,
         {2560, 1440},
         PixelSize{1600, 1000},
         {},
         {{1600, 900}, {1280, 720}}},
        {DisplayQuality::drawing, {1365, 767}, {}, {}, {{1364, 766}, {1280, 718}}},
    };
    for (const auto& c : cases) {
        const AdaptiveQuality quality(c.quality, Route::usb, c.source, c.limit, 60, c.first);
        EXPECT_EQ(quality.tiers(), c.tiers) << c.source.description();
    }
}

TEST(AdaptiveQuality, StartsAtTheRoutePresetOfTheFirstTier) {
    auto usb = sharp1440();
    EXPECT_EQ(usb.bitrate(), 35'389'440);
    EXPECT_EQ(usb.controller().configuration().floor, 35'389'440 / 8);
    EXPECT_EQ(usb.upGap(), 10);
    EXPECT_EQ(usb.thermal(), ThermalLevel::nominal);
    const AdaptiveQuality wifi(DisplayQuality::sharp, Route::wifi, {2560, 1440}, std::nullopt, 0,
                               std::nullopt);
    EXPECT_EQ(wifi.framesPerSecond(), 1);
    EXPECT_EQ(wifi.bitrate(), 2'400'000);  // 60 % of the 4,000,000 minimum
}

TEST(AdaptiveQuality, ThreeLowCongestedWindowsStepDown) {
    auto quality = sharp1440();
    // 70 % of the ceiling is not yet low; the next three windows are.
    EXPECT_EQ(quality.decide(in(congested())),
              (Decision{24'772'608, std::nullopt, Reason::congestion}));
    EXPECT_EQ(quality.decide(in(congested())),
              (Decision{17'340'826, std::nullopt, Reason::congestion}));
    EXPECT_EQ(quality.lowRun(), 1);
    quality.decide(in(congested()));
    EXPECT_EQ(quality.lowRun(), 2);
    EXPECT_TRUE(quality.isHeldDown());
    quality.decide(in(clean()));  // a clean window restarts the count
    EXPECT_EQ(quality.lowRun(), 0);
    quality.decide(in(idle()));  // idle and pause keep it
    quality.decide(in(congested()));
    quality.decide(in(congested()));
    EXPECT_EQ(quality.tier(), 0);
    // The target has fallen to the floor (35,389,440 / 8); the new tier starts at 1.2 times it.
    EXPECT_EQ(quality.decide(in(congested())),
              (Decision{5'308'416, PixelSize{1920, 1080}, Reason::congestion}));
    EXPECT_EQ(quality.tier(), 1);
    EXPECT_EQ(quality.controller().configuration().ceiling, 19'906'560);
    EXPECT_EQ(quality.controller().configuration().floor, 19'906'560 / 8);
    EXPECT_EQ(quality.windowsSinceChange(), 0);
    EXPECT_EQ(quality.lowRun(), 0);
}

TEST(AdaptiveQuality, StepsUpOnlyWithTargetNearTheCeilingAndNeverAboveTier0) {
    auto quality = sharp1440();
    ASSERT_EQ(quality.decide(in(clean(), std::nullopt, ThermalLevel::serious)),
              (Decision{11'943'936, PixelSize{1920, 1080}, Reason::thermal}));
    // From 60 %, five increases of 10 % (15 clean windows) reach 95 % of the ceiling; the up gap
    // of 10 and the 8 clean windows were met earlier.
    for (int i = 1; i <= 14; ++i) {
        const auto decision = quality.decide(in(clean()));
        EXPECT_FALSE(decision && decision->size) << i;
    }
    EXPECT_LT(quality.controller().target(), 0.95 * 19'906'560);
    // Steps up at no less than 60 % of the bigger tier's average.
    EXPECT_EQ(quality.decide(in(clean())),
              (Decision{35'389'440 * 6 / 10, PixelSize{2560, 1440}, Reason::headroom}));
    EXPECT_EQ(quality.probeLeft(), 20);
    for (int i = 0; i < 100; ++i) {
        const auto decision = quality.decide(in(clean()));
        EXPECT_FALSE(decision && decision->size);
    }
    EXPECT_EQ(quality.tier(), 0);
    EXPECT_EQ(quality.upGap(), 10);  // the probe ended without a step down
}

TEST(AdaptiveQuality, FailedProbesDoubleTheUpGap) {
    struct Case {
        int idleBefore;  // windows after the step up before three low congested windows
        int64_t upGap;
    };
    // Step down in the 3rd, 5th and 20th window after the step up.
    const Case cases[] = {{0, 20}, {2, 20}, {17, 10}};
    for (const auto& c : cases) {
        auto quality = sharp1440();
        quality.decide(in(clean(), std::nullopt, ThermalLevel::serious));
        ASSERT_EQ(windowsUntilTierChange(quality, in(clean())), 15);
        for (int i = 0; i < c.idleBefore; ++i)
            quality.decide(in(idle()));
        ASSERT_EQ(windowsUntilTierChange(quality, in(congested())), 3);
        EXPECT_EQ(quality.tier(), 1);
        EXPECT_EQ(quality.upGap(), c.upGap) << c.idleBefore;
        EXPECT_EQ(quality.probeLeft(), 0);
    }
}

TEST(AdaptiveQuality, TheUpGapHoldsBackAStepUpThatTheTargetAllows) {
    auto quality = sharp1440();
    quality.decide(in(clean(), std::nullopt, ThermalLevel::serious));
    ASSERT_EQ(windowsUntilTierChange(quality, in(clean())), 15);
    ASSERT_EQ(windowsUntilTierChange(quality, in(congested())), 3);  // gap 20
    // From the step-down start the target needs 27 clean windows; the gap of 20 is met.
    ASSERT_EQ(windowsUntilTierChange(quality, in(clean())), 27);
    ASSERT_EQ(windowsUntilTierChange(quality, in(congested())), 3);  // gap 40
    ASSERT_EQ(quality.upGap(), 40);
    ASSERT_EQ(windowsUntilTierChange(quality, in(clean())), 40);
    for (int i = 0; i < 6; ++i) {
        quality.decide(in(idle()));
        quality.decide(in(congested()));
        if (quality.tier() == 1) break;
    }
    EXPECT_EQ(quality.tier(), 1);
    EXPECT_EQ(quality.upGap(), 80);
}

TEST(AdaptiveQuality, ThermalForcing) {
    auto quality = sharp1440();
    const auto serious = in(clean(), std::nullopt, ThermalLevel::serious);
    ASSERT_TRUE(quality.decide(serious));
    EXPECT_EQ(quality.tier(), 1);
    // Serious at tier 1 moves nothing and blocks steps up however long it lasts.
    for (int i = 0; i < 60; ++i) {
        const auto decision = quality.decide(serious);
        EXPECT_FALSE(decision && decision->size);
    }
    EXPECT_EQ(quality.tier(), 1);
    EXPECT_EQ(quality.bitrate(), static_cast<int64_t>(0.7 * 19'906'560));  // capped
    EXPECT_TRUE(quality.isHeldDown());

    EXPECT_EQ(quality.decide(in(clean(), std::nullopt, ThermalLevel::critical)),
              (Decision{8'847'360 / 2, PixelSize{1280, 720}, Reason::thermal}));
    EXPECT_EQ(quality.tier(), 3);
    EXPECT_FALSE(quality.decide(in(clean(), std::nullopt, ThermalLevel::critical)));

    auto fromTop = sharp1440();
    EXPECT_EQ(fromTop.decide(in(congested(), std::nullopt, ThermalLevel::critical)),
              (Decision{8'847'360 / 2, PixelSize{1280, 720}, Reason::thermal}));
}

TEST(AdaptiveQuality, BitrateOnlyDecisionsAndTheirReasons) {
    // One tier: nothing can move, so every limit shows in the bitrate alone.
    AdaptiveQuality quality(DisplayQuality::drawing, Route::usb, {640, 480}, std::nullopt, 30,
                            std::nullopt);
    ASSERT_EQ(quality.tiers().size(), 1u);
    ASSERT_EQ(quality.bitrate(), 4'000'000);
    EXPECT_FALSE(quality.decide(in(clean())));  // same bitrate: nothing to do

    EXPECT_EQ(quality.decide(in(clean(), LinkHealth::poor)),
              (Decision{1'800'000, std::nullopt, Reason::link}));
    EXPECT_TRUE(quality.isHeldDown());
    EXPECT_FALSE(quality.decide(in(clean(), LinkHealth::poor)));
    // Heat and health change together: heat names the reason; the smaller factor wins.
    EXPECT_EQ(quality.decide(in(clean(), LinkHealth::fair, ThermalLevel::critical)),
              (Decision{2'000'000, std::nullopt, Reason::thermal}));
    EXPECT_EQ(quality.decide(in(clean(), LinkHealth::fair, ThermalLevel::serious)),
              (Decision{2'800'000, std::nullopt, Reason::thermal}));
    EXPECT_EQ(quality.decide(in(clean(), LinkHealth::good)),
              (Decision{4'000'000, std::nullopt, Reason::headroom}));
    EXPECT_FALSE(quality.isHeldDown());
    EXPECT_EQ(quality.decide(in(congested(), LinkHealth::good)),
              (Decision{2'800'000, std::nullopt, Reason::congestion}));
    EXPECT_EQ(quality.effectiveBitrate(0), 1'500'000);  // never below the floor
}

TEST(AdaptiveQuality, ReasonText) {
    for (const auto r : {Reason::congestion, Reason::headroom, Reason::link, Reason::thermal})
        EXPECT_EQ(AdaptiveQuality::reasonFromRaw(AdaptiveQuality::rawValue(r)), r);
    EXPECT_EQ(AdaptiveQuality::rawValue(Reason::link), "link");
    EXPECT_FALSE(AdaptiveQuality::reasonFromRaw("budget"));
}

TEST(VideoPacer, ChoosesPacingPerConnection) {
    using Smoothing = VideoPacer::Smoothing;
    struct Case {
        bool wifi;
        std::optional<Smoothing> smoothing;
        int64_t bitrate;
        int64_t bytesPerSecond;
    };
    const Case cases[] = {
        {false, Smoothing::automatic, 20'000'000, 0},
        {true, Smoothing::smoothest, 20'000'000, 0},
        {true, Smoothing::automatic, 20'000'000, 15'000'000},
        {true, std::nullopt, 20'000'000, 15'000'000},
        {true, Smoothing::lowestDelay, 20'000'000, 10'000'000},
        {true, Smoothing::automatic, 1'000'000, 4'000'000},
        {true, Smoothing::automatic, -5, 4'000'000},
    };
    for (const auto& c : cases) {
        const auto pacer = VideoPacer::forConnection(c.wifi, c.smoothing, c.bitrate);
        EXPECT_EQ(pacer.bytesPerSecond, c.bytesPerSecond);
        EXPECT_EQ(pacer.isPaced(), c.bytesPerSecond > 0);
        if (pacer.isPaced()) {
            EXPECT_EQ(pacer.burstBytes, 65'664);
            EXPECT_EQ(pacer.tokens, 65'664.0);
        } else {
            EXPECT_EQ(pacer, VideoPacer::unpaced());
        }
    }
    EXPECT_EQ(VideoPacer::make(-5, 0), (VideoPacer{0, 1, 1.0, std::nullopt}));
    EXPECT_EQ(VideoPacer::smoothingFromRaw(2), Smoothing::smoothest);
    EXPECT_FALSE(VideoPacer::smoothingFromRaw(3));
}

TEST(VideoPacer, SpacesWritesByTheBucket) {
    const uint64_t t = 1'000'000'000;
    auto usb = VideoPacer::forConnection(false, std::nullopt, 20'000'000);
    usb.consume(10'000'000, t);
    EXPECT_EQ(usb.delay(10'000'000, t), 0u);
    EXPECT_EQ(usb, VideoPacer::unpaced());

    auto pacer = VideoPacer::forConnection(true, VideoPacer::Smoothing::automatic, 20'000'000);
    EXPECT_EQ(pacer.delay(1'000'000, t), 0u);  // treated as one full bucket
    pacer.consume(100'000, t);
    EXPECT_DOUBLE_EQ(pacer.tokens, 65'664.0 - 100'000);
    // 35,336 bytes owed at 15,000,000 bytes a second.
    EXPECT_EQ(pacer.delay(1'000, t), 2'355'734u);
    EXPECT_NE(pacer.delay(1'000, t + 2'355'733), 0u);
    EXPECT_EQ(pacer.delay(1'000, t + 2'355'734), 0u);
    // A reading from the past neither refills nor moves the refill time back.
    EXPECT_EQ(pacer.delay(1'000, t), 0u);
    EXPECT_EQ(pacer.refilledAt, t + 2'355'734);
    // A long pause fills the bucket only to its size.
    pacer.consume(-50, t + 10'000'000'000);
    EXPECT_EQ(pacer.tokens, 65'664.0);
    pacer.consume(65'664, t + 10'000'000'000);
    EXPECT_EQ(pacer.delay(0, t + 10'000'000'000), 67u);  // a zero-byte write still needs 1 byte
}
