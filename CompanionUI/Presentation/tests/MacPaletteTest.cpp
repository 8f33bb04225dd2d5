/*
 * Checks the colours that depend on the menu's glass style, a few fixed palette values, and the
 * rules that turn a font's size and weight into a text key or a system weight. Every expectation
 * is a plain call with literal input, so the tests hold no state between them.
 */
#include "CompanionUI/Presentation/MacFontRules.h"
#include "CompanionUI/Presentation/MacPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vellox::companion {
namespace {

TEST(MacPalette, GlassAwareFillsFollowTheStyle) {
    // The channels go in as fractions of 1 and come out on a 0 to 255 scale: the first fills red
    // and green, the second blue. The last argument counts only for liquid, as the opacity of
    // white.
    EXPECT_EQ(glassAwareFill(MenuGlass::solid, 35 / 255.0, 38 / 255.0, 0.10), (Rgba{35, 35, 38, 1}));
    EXPECT_EQ(glassAwareFill(MenuGlass::liquid, 35 / 255.0, 38 / 255.0, 0.10), white(0.10));
    EXPECT_EQ(raisedFill(MenuGlass::solid), (Rgba{35, 35, 38, 1}));
    EXPECT_EQ(raisedFill(MenuGlass::liquid), white(0.10));
    EXPECT_EQ(insetFill(MenuGlass::solid), (Rgba{22, 22, 24, 1}));
    EXPECT_EQ(insetFill(MenuGlass::liquid), white(0.075));
    EXPECT_EQ(liftedFill(MenuGlass::solid), (Rgba{30, 30, 33, 1}));
    EXPECT_EQ(liftedFill(MenuGlass::liquid), white(0.13));
    EXPECT_EQ(hoveredControlFill(MenuGlass::solid), (Rgba{44, 44, 49, 1}));
    EXPECT_EQ(hoveredControlFill(MenuGlass::liquid), white(0.14));
}

TEST(MacPalette, SharedValuesStaySeparateNames) {
    EXPECT_EQ(MacPalette::bright, MacPalette::primaryButtonFill);
    EXPECT_EQ(MacPalette::glassTint, (Rgba{22, 22, 26, 0.72}));
    EXPECT_EQ(MacPalette::hairline, white(0.07));
    EXPECT_EQ(MacPalette::alert, (Rgba{255, 69, 58, 1}));
}

TEST(MacFontRules, KeysWriteShortestExactNumbersWithAFraction) {
    struct Case {
        double size, weight;
        const char* key;
    } cases[] = {
        {12, 400, "12.0-400.0"},
        {10.5, 500, "10.5-500.0"},
        {12, 400.5, "12.0-400.5"},
        {13.5, 400, "13.5-400.0"},
        {0.1, 400, "0.1-400.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(MacFontRules::key(c.size, c.weight), c.key);
    // Weights half a unit apart must keep separate keys, so the weight cannot be rounded to a
    // whole number.
    EXPECT_NE(MacFontRules::key(12, 400), MacFontRules::key(12, 400.5));
}

TEST(MacFontRules, FallbackWeightThresholds) {
    using W = MacFontRules::SystemWeight;
    // Each threshold belongs to the heavier side: 349.9 is still light and 350 is regular, with
    // further steps at 450 and 550. Nothing goes above semibold, even at 900.
    struct Case {
        double weight;
        W expected;
    } cases[] = {{100, W::light},   {349.9, W::light},    {350, W::regular},
                 {449, W::regular}, {450, W::medium},     {549, W::medium},
                 {550, W::semibold}, {900, W::semibold}};
    for (const auto& c : cases) EXPECT_EQ(MacFontRules::fallbackWeight(c.weight), c.expected) << c.weight;
}

}  // namespace
}  // namespace vellox::companion
