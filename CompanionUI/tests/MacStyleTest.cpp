/*
 * Checks the shared style helpers: the font cache, the fallback font's weights, the values widgets
 * inherit from their ancestors, the window backdrop and the menu bar mark. The font cache and the
 * glass set for all surfaces outlive a single widget, so those tests change state that later code
 * in the same process can meet.
 */
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacWindowSurface.h"

#include <QFontInfo>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

TEST(MacStyle, FontsComeFromOneBoundedCache) {
    ASSERT_TRUE(appFontAvailable());
    QFont first = macFont(12, 400);
    EXPECT_EQ(macFont(12, 400), first);
    EXPECT_EQ(QFontInfo(first).family(), QStringLiteral("Outfit"));
    EXPECT_EQ(macFont(14, 500).weight(), QFont::Medium);

    // Fill the cache to its limit plus one; the next new font empties it first.
    for (int i = 0; macFontCacheSize() < 65; ++i) macFont(30 + i, 400);
    // The loop goes by the cache's size, not a fixed count, so fonts cached earlier do no harm. A
    // size of 65 is still kept; clearing happens on the next miss.
    EXPECT_EQ(macFontCacheSize(), 65u);
    macFont(11.25, 400);
    EXPECT_EQ(macFontCacheSize(), 1u);
    // The same size and weight again is a hit, so nothing is added or cleared.
    macFont(11.25, 400);
    EXPECT_EQ(macFontCacheSize(), 1u);
}

// Each threshold is tried on both sides: 350, 450 and 550 already belong to the heavier weight,
// and 900 gets no heavier than DemiBold.
TEST(MacStyle, FallbackFontUsesTheWeightThresholds) {
    EXPECT_EQ(systemFallbackFont(12, 349.9).weight(), QFont::Light);
    EXPECT_EQ(systemFallbackFont(12, 350).weight(), QFont::Normal);
    EXPECT_EQ(systemFallbackFont(12, 449).weight(), QFont::Normal);
    EXPECT_EQ(systemFallbackFont(12, 450).weight(), QFont::Medium);
    EXPECT_EQ(systemFallbackFont(12, 549).weight(), QFont::Medium);
    EXPECT_EQ(systemFallbackFont(12, 550).weight(), QFont::DemiBold);
    EXPECT_EQ(systemFallbackFont(12, 900).weight(), QFont::DemiBold);
}

TEST(MacStyle, EnvironmentValuesInheritAndDefault) {
    QWidget outside;
    EXPECT_EQ(menuGlass(&outside), MenuGlass::solid);
    EXPECT_FALSE(macOnTile(&outside));
    EXPECT_FALSE(macCompact(&outside));

    MacWindowSurface surface(MenuGlass::liquid);
    auto* content = new QWidget;
    // A grandchild of the surface, so both values must be found through more than the direct
    // parent or from it: glass from the surface, compact from `content`.
    auto* leaf = new QWidget(content);
    surface.setContent(content);
    setMacCompact(content, true);
    EXPECT_EQ(menuGlass(leaf), MenuGlass::liquid);
    EXPECT_TRUE(macCompact(leaf));
    // Values pass down only; setting one on the content leaves the surface unchanged.
    EXPECT_FALSE(macCompact(&surface));

    // Replaces the style of a surface already built as liquid, and the leaf sees it without being
    // touched.
    MacWindowSurface::setGlassEverywhere(MenuGlass::solid);
    EXPECT_EQ(menuGlass(leaf), MenuGlass::solid);
}

TEST(MacStyle, BackdropIsTheSolidColourInBothStylesWithoutBlur) {
    // The solid colour expected below depends on this: without blur, liquid has to look the same
    // as solid.
    EXPECT_FALSE(behindWindowBlurAvailable());
    for (auto glass : {MenuGlass::solid, MenuGlass::liquid}) {
        MacWindowSurface surface(glass);
        surface.resize(40, 30);
        QImage image = surface.grab().toImage();
        EXPECT_EQ(image.pixelColor(20, 15), QColor(11, 11, 12));
    }
}

TEST(MacStyle, MenuBarMarkSizes) {
    EXPECT_EQ(menuBarMarkImage(18).size(), QSize(20, 18));
    EXPECT_EQ(menuBarMarkImage(22).size(), QSize(24, 22));
    QImage mark = menuBarMarkImage(18).toImage();
    // One pixel that is not fully transparent is enough; a blank image of the right size would
    // pass the size checks.
    bool inked = false;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x) inked |= qAlpha(mark.pixel(x, y)) > 0;
    EXPECT_TRUE(inked);
}

}  // namespace
}  // namespace vellox::companion
