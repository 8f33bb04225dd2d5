/*
 * Checks the plain geometry under the mapping and the choice of display. Rectangles, sizes and
 * unit regions are validated on creation, clamped, placed into one another and fitted to an aspect
 * ratio. Display lists are reduced to their union or to one chosen display, whose frame then takes
 * a unit region to give the target area. Unusable input leads either to an empty optional or to a
 * neutral value such as the whole region or a gain of 1, and the tests pin down which.
 */
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MacDisplay.h"
#include "TabletMapping/MappingPlacement.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace vellox::mapping;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(MapRect, ClampStaysOnTheLastWholePoint) {
    const MapRect screen{0, 0, 1920, 1080};
    // The far limit is the edge less one, 1920 - 1 = 1919, because a point at 1920 would already
    // belong to whatever lies to the right.
    EXPECT_EQ(screen.clamp({2000.7, 500}), (MapPoint{1919, 500}));
    EXPECT_EQ(screen.clamp({1919.5, 1079.9}), (MapPoint{1919, 1079}));
    EXPECT_EQ(screen.clamp({-3, -kInf}), (MapPoint{0, 0}));
    // Values that are not finite go to the origin whatever their sign; positive infinity is not
    // treated as far right or far down.
    EXPECT_EQ(screen.clamp({kNaN, kInf}), (MapPoint{0, 0}));

    const MapRect offset{-1440, 200, 1440, 900};
    // With a negative origin the last point is -1440 + 1440 - 1 = -1, so x = 0 is already outside.
    // y = 0 lies above the frame and is raised to 200.
    EXPECT_EQ(offset.clamp({0, 0}), (MapPoint{-1, 200}));
    EXPECT_EQ(offset.clamp({kNaN, 5000}), (MapPoint{-1440, 1099}));

    // Narrower than one point: always the origin on that axis.
    const MapRect sliver{10, 20, 0.5, 1};
    // Width less one would put the far limit at 9.5, below the origin at 10, so the origin has to
    // win.
    EXPECT_EQ(sliver.clamp({500, 500}), (MapPoint{10, 20}));
    EXPECT_EQ(sliver.clamp({-500, -500}), (MapPoint{10, 20}));
}

TEST(MapRect, CheckedAndDerived) {
    EXPECT_EQ(MapRect::checked(0, 0, 0, 10), std::nullopt);
    EXPECT_EQ(MapRect::checked(kNaN, 0, 10, 10), std::nullopt);
    EXPECT_EQ(MapRect::checked(0, 0, 10, kInf), std::nullopt);
    EXPECT_EQ(MapRect::checked(-5, 0, 10, -1), std::nullopt);
    EXPECT_EQ(MapRect::checked(-5, 0, 10, 2), (MapRect{-5, 0, 10, 2}));
    EXPECT_EQ(MapSize::checked(0, 1), std::nullopt);
    EXPECT_EQ(MapSize::checked(4, kNaN), std::nullopt);
    EXPECT_DOUBLE_EQ(MapSize::checked(4, 2)->aspect(), 2);
    EXPECT_EQ((MapRect{10, 20, 100, 50}).centre(), (MapPoint{60, 45}));
    // point() does not clamp: a unit of 1 gives the far edge, 20 + 50 = 70, where clamp() would
    // stop at 69.
    EXPECT_EQ((MapRect{10, 20, 100, 50}).point({0.5, 1}), (MapPoint{60, 70}));
    EXPECT_EQ((UnitRegion{0.5, 0.25, 0.5, 0.5}).placed({100, 0, 200, 100}),
              (MapRect{200, 25, 100, 50}));
    EXPECT_FALSE((MapPoint{1, kNaN}).isFinite());
}

TEST(UnitRegion, Validation) {
    // The sum passes 1 by 5e-10, which is accepted as rounding and trimmed to what is left after
    // x. The next case passes it by 1e-7 and is refused.
    auto edge = UnitRegion::checked(0.5, 0, 0.5000000005, 1);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->width, 0.5);  // never reaches past the unit square
    EXPECT_EQ(UnitRegion::checked(0.5, 0, 0.5000001, 1), std::nullopt);
    // Sides have a lower limit: 0.04 is too small, while 0.05 is accepted in the corner case
    // below.
    EXPECT_EQ(UnitRegion::checked(0, 0, 0.04, 1), std::nullopt);
    EXPECT_EQ(UnitRegion::checked(-0.0001, 0, 0.5, 1), std::nullopt);
    EXPECT_EQ(UnitRegion::checked(0, 0, 1, kNaN), std::nullopt);
    EXPECT_EQ(UnitRegion::checked(0.95, 0.95, 0.05, 0.05), (UnitRegion{0.95, 0.95, 0.05, 0.05}));
    EXPECT_EQ(UnitRegion::checked(0, 0, 1, 1), UnitRegion::whole);
}

TEST(AspectFit, CentredBandOfTheSurface) {
    // The first size is the surface, the second the shape to fit. Their aspects are about 1.4508
    // and 1.7778, so the full width is used and the height is 1.4508 / 1.7778 = 0.8161, leaving
    // 0.0919 above and below.
    UnitRegion wide = AspectFit::fit({1210, 834}, {1920, 1080});
    EXPECT_EQ(wide.x, 0);
    EXPECT_NEAR(wide.y, 0.0919, 1e-4);
    EXPECT_EQ(wide.width, 1);
    EXPECT_NEAR(wide.height, 0.8161, 1e-4);

    UnitRegion narrow = AspectFit::fit({1920, 1080}, {1080, 1920});
    EXPECT_NEAR(narrow.width, (1080.0 / 1920) / (1920.0 / 1080), 1e-12);
    EXPECT_NEAR(narrow.x, (1 - narrow.width) / 2, 1e-12);
    EXPECT_EQ(narrow.height, 1);

    EXPECT_EQ(AspectFit::fit({1210, 834}, {1920, 0}), UnitRegion::whole);
    EXPECT_EQ(AspectFit::fit({1210, 834}, {0, 1080}), UnitRegion::whole);
    EXPECT_EQ(AspectFit::fit({0, 0}, {1920, 1080}), UnitRegion::whole);
    EXPECT_EQ(AspectFit::fit({kNaN, 834}, {1920, 1080}), UnitRegion::whole);

    MapRect fitted = MapRect{0, 0, 1920, 1080}.fitted({1000, 1000});
    // A square in a 1920 x 1080 frame is limited by the height, and (1920 - 1080) / 2 = 420
    // centres it.
    EXPECT_EQ(fitted, (MapRect{420, 0, 1080, 1080}));
    EXPECT_EQ((MapRect{0, 0, 1920, 1080}).fitted({0, 5}), (MapRect{0, 0, 1920, 1080}));
}

TEST(MouseGain, Clamp) {
    EXPECT_EQ(MouseGain::clamp(kNaN), 1);
    // Negative infinity gives the neutral gain of 1, not the lower limit of 0.25: the check for
    // finite values comes before the range.
    EXPECT_EQ(MouseGain::clamp(-kInf), 1);
    EXPECT_EQ(MouseGain::clamp(0.1), 0.25);
    EXPECT_EQ(MouseGain::clamp(0.25), 0.25);
    EXPECT_EQ(MouseGain::clamp(1.7), 1.7);
    EXPECT_EQ(MouseGain::clamp(3), 3);
    EXPECT_EQ(MouseGain::clamp(5), 3);
}

TEST(MacDisplay, UnionBounds) {
    std::vector<MacDisplay> displays = {{1, {0, 0, 1440, 900}, true},
                                        {2, {1440, -200, 1920, 1080}, false}};
    // The second display starts higher but ends at 880, above the first one's 900, so the height
    // runs from -200 to 900.
    EXPECT_EQ(MacDisplay::unionBounds(displays), (MapRect{0, -200, 3360, 1100}));
    EXPECT_EQ(MacDisplay::unionBounds({}), std::nullopt);
    EXPECT_EQ(MacDisplay::unionBounds(std::vector<MacDisplay>{{1, {0, 0, 0, 0}, true}}),
              std::nullopt);
    EXPECT_EQ(MacDisplay::unionBounds(std::vector<MacDisplay>{{1, {kNaN, 0, 10, 10}, true}}),
              std::nullopt);

    std::vector<MacDisplay> many;
    for (uint32_t i = 0; i < 32; ++i)
        many.push_back({i + 1, {i * 100.0, 0, 100, 100}, i == 0});
    // Placed far up and to the left so that counting it would pull the origin to -5000.
    many.push_back({99, {-5000, -5000, 100, 100}, false});  // the 33rd is ignored
    EXPECT_EQ(MacDisplay::unionBounds(many), (MapRect{0, 0, 3200, 100}));
}

TEST(DisplayChoice, Resolve) {
    const MacDisplay main3{3, {0, 0, 1440, 900}, true};
    const MacDisplay side5{5, {1440, 0, 1920, 1080}, false};
    // The main display is listed last, so picking the first entry would not pass.
    std::vector<MacDisplay> displays = {side5, main3};

    // The flag in the result reports that a requested id was not found and another display stands
    // in. Asking for no particular display is not a miss and leaves it false.
    EXPECT_EQ(DisplayChoice::resolve(7, displays), (DisplayChoice::Resolved{main3, true}));
    EXPECT_EQ(DisplayChoice::resolve(5, displays), (DisplayChoice::Resolved{side5, false}));
    EXPECT_EQ(DisplayChoice::resolve(std::nullopt, displays),
              (DisplayChoice::Resolved{main3, false}));
    EXPECT_EQ(DisplayChoice::resolve(1, {}), std::nullopt);

    // No main display: the one at the origin wins over a smaller id elsewhere.
    const MacDisplay atOrigin{9, {0, 0, 800, 600}, false};
    const MacDisplay smallId{2, {800, 0, 800, 600}, false};
    EXPECT_EQ(DisplayChoice::resolve(std::nullopt, std::vector{smallId, atOrigin})->display,
              atOrigin);
    // Neither: the smallest id.
    const MacDisplay elsewhere{4, {-800, 0, 800, 600}, false};
    EXPECT_EQ(DisplayChoice::resolve(8, std::vector{elsewhere, smallId}),
              (DisplayChoice::Resolved{smallId, true}));
    // Of repeated ids the first is kept.
    const MacDisplay duplicate{5, {0, 0, 10, 10}, true};
    // The second entry with id 5 is both main and at the origin, yet list order decides between
    // equal ids.
    EXPECT_EQ(DisplayChoice::resolve(5, std::vector{side5, duplicate})->display, side5);

    // The right half starts at 1440 + 0.5 * 1920 = 2400 in desktop points and is 960 wide.
    EXPECT_EQ(DisplayChoice::frame(region(MapArea::rightHalf), 5, displays),
              (MapRect{2400, 0, 960, 1080}));
    EXPECT_EQ(DisplayChoice::frame(UnitRegion::whole, std::nullopt, {}), std::nullopt);
}

TEST(MappingPlacement, AreasAndWireBytes) {
    EXPECT_EQ(region(MapArea::centreHalf), (UnitRegion{0.25, 0.25, 0.5, 0.5}));
    EXPECT_EQ(region(MapArea::leftHalf), (UnitRegion{0, 0, 0.5, 1}));
    EXPECT_EQ(mapAreaFromRaw(3), MapArea::rightHalf);
    // Unknown raw values give nothing instead of a default, so the caller has to decide what to do
    // with them.
    EXPECT_EQ(mapAreaFromRaw(4), std::nullopt);
    EXPECT_EQ(mappingModeFromRaw(1), MappingMode::mouse);
    EXPECT_EQ(mappingModeFromRaw(2), std::nullopt);
    EXPECT_EQ(mapDisplaysFromRaw(1), MapDisplays::all);
    EXPECT_EQ(mapDisplaysFromRaw(0xFF), std::nullopt);
    EXPECT_EQ(MappingPlacement::standard, (MappingPlacement{}));
    EXPECT_NE(MappingPlacement::standard,
              (MappingPlacement{MapArea::whole, MapDisplays::main, true, false}));
}
