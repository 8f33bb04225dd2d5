/*
 * Checks what the mapping page says and draws for a given mapping: its rows, its summary and
 * spoken value, and a scaled picture of the displays with an outline around the area the iPad
 * covers. An empty optional stands for no connected iPad, and the texts and the picture then both
 * fall back to the whole main display. Two small builders make the screen and mouse mappings, and
 * the picture tests share one constant pair of displays. Changing a wording or an inset therefore
 * shows up here as an exact mismatch.
 */
#include "CompanionUI/Presentation/MappingPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vellox::companion {
namespace {

using namespace MappingPage;
using DisplayArrangement::Display;
using receiver::ReceiverStatus;

// Leaves the mode at its default, which the row tests below read as "Screen".
ReceiverStatus::Mapping screen(mapping::MapArea area, bool all, bool aspect, bool lift = false) {
    ReceiverStatus::Mapping m;
    m.area = area;
    m.allDisplays = all;
    m.aspectCorrect = aspect;
    m.waitingForLift = lift;
    return m;
}

ReceiverStatus::Mapping mouse(double gain) {
    ReceiverStatus::Mapping m;
    m.mode = mapping::MappingMode::mouse;
    m.gain = gain;
    return m;
}

// The displays touch at x = 1000, so together they span 2000 by 500; the picture numbers below are
// worked out from that.
const std::vector<Display> two = {{"Main", {0, 0, 1000, 500}, true},
                                  {"Side", {1000, 0, 1000, 500}, false}};

TEST(MappingPageRows, ReadOutsForEachState) {
    auto r = rows(std::nullopt);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (Row{"Mode", "No iPad connected", std::nullopt, "Set on the iPad"}));
    EXPECT_EQ(r[1].caption, "Shows once an iPad connects");
    EXPECT_EQ(r[1].value, std::nullopt);

    r = rows(mouse(1.5));
    // Mouse mode puts a Speed row at index 1, so the On or Off row that screen mode has there
    // moves to index 2. Code that picks rows by index has to allow for this.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].value, "Mouse");
    EXPECT_EQ(r[1], (Row{"Speed", std::nullopt, "1.5\u00D7", "Set on the iPad"}));
    EXPECT_EQ(r[2].caption, "Screen mapping only");
    EXPECT_EQ(r[2].value, "Off");
    // A whole gain is written without a fraction, so 1.0 gives "1×" where 1.5 keeps its decimal.
    EXPECT_EQ(rows(mouse(1.0))[1].value, "1\u00D7");

    r = rows(screen(mapping::MapArea::whole, false, false, true));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].caption, "Switches when you lift the Pencil");
    EXPECT_EQ(r[0].value, "Screen");
    EXPECT_EQ(r[1].caption, "Off: the iPad stretches over the area");
    EXPECT_EQ(r[1].hint, "A circle drawn on the iPad stays a circle. Set on the iPad");
    r = rows(screen(mapping::MapArea::whole, false, true));
    EXPECT_EQ(r[1].caption, std::nullopt);
    EXPECT_EQ(r[1].value, "On");
}

TEST(MappingPageTexts, SummaryAndSpokenValue) {
    EXPECT_EQ(summaryText(std::nullopt),
              "No iPad is connected. When one is, the Pencil maps to your main display "
              "(outlined). You choose the mapping on the iPad.");
    EXPECT_EQ(summaryText(mouse(2)),
              "Mouse mode: the Pencil moves the pointer from wherever it is, on any display. "
              "You set the speed on the iPad.");
    EXPECT_EQ(summaryText(screen(mapping::MapArea::leftHalf, false, true)),
              "The iPad covers the left half of the main display (outlined), keeping its shape. "
              "You choose the area and displays on the iPad, in Mapping.");
    EXPECT_EQ(summaryText(screen(mapping::MapArea::centreHalf, false, false)),
              "The iPad covers the centre of the main display (outlined), stretched. You choose "
              "the area and displays on the iPad, in Mapping.");
    // A single display is spelled out as a word and larger counts use digits. Without a mapping
    // the text names the whole main display, the same area the faint outline marks.
    EXPECT_EQ(accessibilityValue(1, std::nullopt),
              "One display; the iPad maps to the whole main display");
    EXPECT_EQ(accessibilityValue(3, screen(mapping::MapArea::whole, true, true)),
              "3 displays; the iPad maps to all displays");
}

TEST(MappingPagePicture, OutlineFollowsTheMapping) {
    // Two 1000 × 500 displays side by side in a 472 × 236 picture: scale 0.2, 400 × 100 centred.
    auto p = picture(two, 472, 236, std::nullopt);
    ASSERT_EQ(p.tiles.size(), 2u);
    // Centring gives the offsets: (472 - 400) / 2 = 36 across and (236 - 100) / 2 = 68 down.
    EXPECT_EQ(p.tiles[0].rect, (DisplayArrangement::Rect{36, 68, 200, 100}));
    ASSERT_TRUE(p.outline);
    EXPECT_TRUE(p.outline->faint);
    // The outline sits 5 inside the tile on every side: 36 + 5 = 41, 68 + 5 = 73, 200 - 10 = 190
    // and 100 - 10 = 90.
    EXPECT_EQ(p.outline->rect, (DisplayArrangement::Rect{41, 73, 190, 90}));

    p = picture(two, 472, 236, screen(mapping::MapArea::centreHalf, false, true));
    ASSERT_TRUE(p.outline);
    EXPECT_FALSE(p.outline->faint);
    // The centre area is half the tile each way, 100 by 50 at (86, 93); the inset of 5 then gives
    // (91, 98) and 90 by 40.
    EXPECT_EQ(p.outline->rect, (DisplayArrangement::Rect{91, 98, 90, 40}));

    p = picture(two, 472, 236, screen(mapping::MapArea::whole, true, true));
    // With all displays the inset applies once, around both tiles together: 400 - 10 = 390 wide.
    EXPECT_EQ(p.outline->rect, (DisplayArrangement::Rect{41, 73, 390, 90}));

    // Mouse mode: no outline, the main display says where the pointer starts.
    p = picture(two, 472, 236, mouse(1));
    EXPECT_FALSE(p.outline);
    EXPECT_EQ(p.tiles[0].label, "Main · pointer moves from where it is");
    EXPECT_EQ(p.tiles[1].label, "Side");
}

TEST(MappingPagePicture, EdgeCases) {
    // Too small a picture draws nothing.
    EXPECT_EQ(picture(two, 72, 236, std::nullopt), Picture{});
    EXPECT_EQ(picture(two, 600, 72, std::nullopt), Picture{});

    // A first screen that cannot be drawn leaves no tile main: the outline falls on the first
    // drawn one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN width makes the main display impossible to draw, so only the second one gets a tile,
    // and it is not promoted to main.
    const std::vector<Display> broken = {{"Gone", {0, 0, nan, 500}, true},
                                         {"Side", {1000, 0, 1000, 500}, false}};
    auto p = picture(broken, 600, 236, std::nullopt);
    ASSERT_EQ(p.tiles.size(), 1u);
    EXPECT_FALSE(p.tiles[0].isMain);
    ASSERT_TRUE(p.outline);
    EXPECT_EQ(p.outline->rect.x, p.tiles[0].rect.x + 5);

    // Only the first sixteen displays are drawn.
    std::vector<Display> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({"D", {i * 100.0, 0, 100, 100}, i == 0});
    EXPECT_EQ(picture(many, 600, 236, std::nullopt).tiles.size(), 16u);

    // An outline narrower than its insets keeps a size of zero.
    const std::vector<Display> sliver = {{"Thin", {0, 0, 10000, 1}, true}};
    // The long side forces a scale far below 1, so the tile is much less than 10 high. Taking 5
    // off at top and bottom would go negative, hence the floor at zero.
    p = picture(sliver, 600, 236, std::nullopt);
    ASSERT_TRUE(p.outline);
    EXPECT_EQ(p.outline->rect.height, 0);
}

}  // namespace
}  // namespace vellox::companion
