#include "CompanionUI/Presentation/LinkArt.h"

#include <gtest/gtest.h>

using namespace vellox::companion;
using vellox::receiver::ReceiverRoute;

namespace {

TEST(LinkArt, StillRingsAtPointNine) {
    // Phases 0.375, 0.0417 and 0.7083: the last is past its growth and invisible.
    const double w = 60;
    const double phases[] = {0.375, 0.0417, 0.7083};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(LinkArt::ring(k, LinkArt::stillTime, w).phase, phases[k], 1e-4) << k;
    }
    EXPECT_GT(LinkArt::ring(0, 0.9, w).opacity, 0);
    EXPECT_GT(LinkArt::ring(1, 0.9, w).opacity, 0);
    EXPECT_NEAR(LinkArt::ring(2, 0.9, w).opacity, 0, 1e-12);
    EXPECT_NEAR(LinkArt::ring(2, 0.9, w).radius, 4.2 * 2.2, 1e-9);
}

TEST(LinkArt, RingCycle) {
    struct Case {
        double t;
        double radiusFactor;  // of max(0.07 w, 4)
        double opacity;
    };
    // Starts small and at 0.45, grows for 1.68 s, rests full size and clear until 2.4 s.
    const Case cases[] = {{0, 0.6, 0.45},   {0.84, 0.6 + 1.6 * 0.75, 0.45 * 0.25},
                          {1.68, 2.2, 0},   {2.3, 2.2, 0},
                          {2.4, 0.6, 0.45}, {-0.6, 2.2, 0}};
    for (const Case& c : cases) {
        const auto r = LinkArt::ring(0, c.t, 10);  // small iPads keep a radius of 4
        EXPECT_NEAR(r.radius, 4 * c.radiusFactor, 1e-9) << c.t;
        EXPECT_NEAR(r.opacity, c.opacity, 1e-9) << c.t;
    }
    // Ring 1 is ring 0 delayed by 0.8 s.
    EXPECT_EQ(LinkArt::ring(1, 1.3, 100), (LinkArt::Ring{LinkArt::ring(0, 0.5, 100)}));
}

TEST(LinkArt, AnimatesOnlyWithoutRouteStillOrReducedMotion) {
    const std::optional<ReceiverRoute> none;
    EXPECT_TRUE(LinkArt::animates(none, false, false));
    EXPECT_FALSE(LinkArt::animates(ReceiverRoute::wifi, false, false));
    EXPECT_FALSE(LinkArt::animates(none, true, false));
    EXPECT_FALSE(LinkArt::animates(none, false, true));
    EXPECT_EQ(LinkArt::sceneTime(ReceiverRoute::usb, false, false, 2e9), 0.9);
    EXPECT_EQ(LinkArt::sceneTime(none, false, false, 978307210), 10);
    EXPECT_EQ(LinkArt::screenDim(false), 0.45);
    EXPECT_EQ(LinkArt::screenDim(true), 0);
}

TEST(LinkArt, FitKeepsProportionsAndCentres) {
    // Wide and low: centred across; tall and narrow: centred vertically.
    EXPECT_EQ(LinkArt::fitScene(1040, 170), (LinkArt::Fit{260, 0, 1}));
    EXPECT_EQ(LinkArt::fitScene(260, 400), (LinkArt::Fit{0, (400 - 85) / 2.0, 0.5}));
    EXPECT_EQ(LinkArt::fitScene(520, 170), (LinkArt::Fit{0, 0, 1}));
}

}  // namespace
