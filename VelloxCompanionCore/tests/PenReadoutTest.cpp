/*
 * Checks the pen readout and the small drawing of the desk's displays. The readout limits raw
 * pressure, tilt and roll to their ranges, and then forms its texts from the limited values. The
 * drawing scales the displays into a box, and the mapped area is then worked out from those placed
 * rectangles, so fitting comes before mapping.
 */
#include "VelloxCompanionCore/PenReadout.h"
#include "VelloxCompanionCore/DisplayArrangement.h"

#include "TabletMapping/MappingPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vellox::companion;
using namespace vellox::companion::DisplayArrangement;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(PenReadout, TiltDirectionAndRoll) {
    struct Case {
        double tiltX, tiltY;
        double tilt;
        std::optional<double> direction;
        const char* directionText;
    };
    // Tilt is the length of the two axes, limited to 1, and direction is their angle from 0 up to
    // 360 degrees. A tilt as small as 0.005 has no direction and shows a dash. Without the limit
    // on each axis, 3 and 4 would point to about 53 degrees instead of 45.
    const Case cases[] = {
        {0.005, 0, 0.005, std::nullopt, "\u2014"},
        {0, 1, 1, 90, "90\u00B0"},
        {-1, 0, 1, 180, "180\u00B0"},
        {0, -1, 1, 270, "270\u00B0"},
        {0.3, 0, 0.3, 0, "0\u00B0"},
        {3, 4, 1, 45, "45\u00B0"},  // each axis limited to 1 first
    };
    for (const auto& c : cases) {
        const auto readout = PenReadout::make(0.5, c.tiltX, c.tiltY, 0);
        ASSERT_TRUE(readout);
        EXPECT_NEAR(readout->tilt, c.tilt, 1e-12);
        // This has to stop the test on a mismatch, because the direction is dereferenced below.
        ASSERT_EQ(readout->direction.has_value(), c.direction.has_value());
        if (c.direction) {
            EXPECT_NEAR(*readout->direction, *c.direction, 1e-9);
        }
        EXPECT_EQ(readout->directionText(), c.directionText);
    }

    // Pressure above 1 is cut to 1, and a negative roll is brought into the circle: -30 becomes
    // 330.
    const auto pressed = PenReadout::make(1.7, 0, 0, -30);
    EXPECT_EQ(pressed->pressure, 1);
    EXPECT_EQ(pressed->pressureText(), "100%");
    EXPECT_EQ(pressed->roll, 330);
    EXPECT_EQ(pressed->rollText(), "330\u00B0");
    // Rounding comes before the last wrap: 359.6 rounds to 360, which must read as 0.
    EXPECT_EQ(PenReadout::make(0.005, 0.125, 0, 359.6)->rollText(), "0\u00B0");
    EXPECT_EQ(PenReadout::make(0.005, 0.125, 0, 720)->roll, 0);
    EXPECT_EQ(PenReadout::make(0.005, 0.125, 0, 0)->pressureText(), "1%");  // half away from zero
    // 0.125 is exactly 12.5 percent, so rounding halves to even would show 12 here.
    EXPECT_EQ(PenReadout::make(-2, 0.125, 0, 0)->tiltText(), "13%");

    // One value that is not finite in any of the four places refuses the whole readout.
    for (double bad : {nan, infinity, -infinity}) {
        EXPECT_FALSE(PenReadout::make(bad, 0, 0, 0));
        EXPECT_FALSE(PenReadout::make(0, bad, 0, 0));
        EXPECT_FALSE(PenReadout::make(0, 0, bad, 0));
        EXPECT_FALSE(PenReadout::make(0, 0, 0, bad));
    }
}

TEST(DisplayArrangement, ScalesAndCentresSideBySideDisplays) {
    const std::vector<Display> displays = {{"Left", {0, 0, 1920, 1080}, true},
                                           {"Right", {1920, 0, 1920, 1080}, false}};
    const auto placed = fit(displays, 400, 200, 10);
    // The inset of 10 leaves 380 by 180. Width is the tighter side, 380 / 3840 against 180 / 1080,
    // so the drawing is 106.875 high and y is 46.5625.
    const double scale = std::min(180.0 / 1080, 380.0 / 3840);
    const double y = 10 + (180 - 1080 * scale) * 0.5;
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0], (Placed{"Left", {10, y, 1920 * scale, 1080 * scale}, true}));
    EXPECT_EQ(placed[1],
              (Placed{"Right", {10 + 1920 * scale, y, 1920 * scale, 1080 * scale}, false}));

    // With false the region applies to the main display, half of 1920 here; with true it applies
    // to the box around all displays, 3840 wide.
    const auto left =
        mappedRect(placed, false, vellox::mapping::region(vellox::mapping::MapArea::leftHalf));
    EXPECT_EQ(left, (Rect{10, y, 960 * scale, 1080 * scale}));
    const auto all = mappedRect(placed, true, vellox::mapping::UnitRegion::whole);
    EXPECT_EQ(all, (Rect{10, y, 3840 * scale, 1080 * scale}));
}

TEST(DisplayArrangement, AHigherDisplayIsDrawnHigher) {
    // y grows upwards on the desk: the second display sits above the first.
    const std::vector<Display> displays = {{"Main", {0, 0, 100, 100}, true},
                                           {"Above", {0, 100, 100, 100}, false}};
    const auto placed = fit(displays, 100, 200, 0);
    ASSERT_EQ(placed.size(), 2u);
    // The y axis is flipped: the top of the upper display, 200 on the desk, becomes 0 in the
    // drawing.
    EXPECT_EQ(placed[1].rect, (Rect{0, 0, 100, 100}));
    EXPECT_EQ(placed[0].rect, (Rect{0, 100, 100, 100}));
    // Without a display marked main, the first one is the target.
    std::vector<Placed> unmarked = placed;
    unmarked[0].isMain = false;
    EXPECT_EQ(mappedRect(unmarked, false, vellox::mapping::UnitRegion::whole), placed[0].rect);
}

TEST(DisplayArrangement, LeavesOutWhatCannotBeDrawn) {
    // Neither a display without height nor one with a NaN position may use up a place or stretch
    // the bounds.
    std::vector<Display> displays = {{"Flat", {0, 0, 100, 0}, false},
                                     {"Lost", {nan, 0, 100, 100}, false}};
    for (int i = 0; i < 17; ++i) {
        displays.push_back(
            {std::string("D").append(std::to_string(i)), {100.0 * i, 0, 100, 100}, i == 0});
    }
    const auto placed = fit(displays, 1'600, 100, 0);
    // Places are counted after the unusable ones are left out, so D0 to D15 remain. D16 does not
    // count towards the width either: 16 displays of 100 fill 1600 at scale 1.
    ASSERT_EQ(placed.size(), maxDisplays);
    EXPECT_EQ(placed.front().name, "D0");
    EXPECT_EQ(placed.back().name, "D15");
    EXPECT_EQ(placed.back().rect, (Rect{1'500, 0, 100, 100}));

    // An inset of 10 on both sides of a 20 by 20 box leaves no room to draw in.
    EXPECT_TRUE(fit(displays, 20, 20, 10).empty());
    EXPECT_TRUE(fit(displays, infinity, 20, 0).empty());
    EXPECT_TRUE(fit(std::vector<Display>{displays[0]}, 100, 100, 0).empty());
    EXPECT_EQ(mappedRect({}, true, vellox::mapping::UnitRegion::whole), std::nullopt);
}

}  // namespace
