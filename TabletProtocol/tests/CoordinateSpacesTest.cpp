/*
 * Checks the geometry that carries a point on the tablet surface to a display pixel and back.
 * Constructors of the value types are tested first for their ranges and the order of their checks,
 * then the pure integer pieces, rotation and unitFraction. TabletMapping combines them: it turns
 * the surface point, places it in the active area that matches the region's shape, and yields a
 * region pixel plus a global position. The inverse, surfacePoint, is checked by feeding its
 * results back into map.
 */
#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/DisplayDescriptor.h"
#include "TabletProtocol/TabletMapping.h"

#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;

namespace {

// The raw value that stands for 1.0, which is 4294967295: unitFraction(1, 2) below lands on
// 2147483647.5 before rounding.
constexpr uint32_t MAX = unitMax;

// Gives the display half as many logical points as pixels, so global positions advance 0.5 per
// pixel from the origin (100, -50). The halving is integer division, so pass even pixel sizes to
// keep that ratio exact.
DisplayDescriptor display(int32_t pixelWidth, int32_t pixelHeight, uint32_t id = 1) {
    return DisplayDescriptor(id, 100, -50, pixelWidth / 2, pixelHeight / 2, pixelWidth, pixelHeight,
                             true, false, "Studio");
}

// Builds the expected active area: a centred strip of raw length w along one axis, with the other
// axis left at its default full range. With w = 3221225471 the rest is 1073741824, so the strip
// runs from 536870912 to 3758096383.
ActiveArea band(bool inX, uint32_t w) {
    ActiveArea area;
    // Halving rounds down, so when the rest is odd the far margin is one unit larger. The end is
    // computed as lo + w, which keeps the length exact.
    const uint32_t lo = (MAX - w) / 2;
    (inX ? area.x0 : area.y0) = lo;
    (inX ? area.x1 : area.y1) = lo + w;
    return area;
}

}  // namespace

TEST(CoordinateSpaces, ValueRefusals) {
    struct Case {
        const char* name;
        // std::function lets lambdas of different types share one table. Each builds its value
        // only when failure() calls it, so the throw happens inside the check and not while the
        // table is set up.
        std::function<void()> build;
        WireError expected;
    };
    const std::string name64(64, 'n');
    // Several cases carry two faults to fix the order of checks: the name comes before the sizes,
    // and the sizes before the origin. NaN needs its own case because it compares false with
    // everything, so a check that only looks for values below 0 or above 1 would let it through.
    const Case cases[] = {
        {"surface 0", [] { SurfaceSize(0, 10); }, outOfRange("surfaceSize")},
        {"surface 8193", [] { SurfaceSize(10, 8193); }, outOfRange("surfaceSize")},
        {"point x", [] { SurfacePoint(1.0000001, 2.0); }, outOfRange("x")},
        {"point y", [] { SurfacePoint(0.5, std::numeric_limits<double>::quiet_NaN()); },
         outOfRange("y")},
        {"rect past extent", [] { PixelRect(32767, 0, 2, 1); }, outOfRange("pixelRect")},
        {"rect negative", [] { PixelRect(0, -1, 1, 1); }, outOfRange("pixelRect")},
        {"rect empty", [] { PixelRect(0, 0, 0, 1); }, outOfRange("pixelRect")},
        {"name 65",
         [] { DisplayDescriptor(1, 0, 0, 1, 1, 1, 1, false, false, std::string(65, 'n')); },
         countError("displayName", 65, 0, 64)},
        {"name tab", [] { DisplayDescriptor(1, 0, 0, 1, 1, 1, 1, false, false, "a\tb"); },
         invalidText("displayName")},
        // The name is judged before the sizes.
        {"name before size", [] { DisplayDescriptor(1, 0, 0, 0, 1, 1, 1, false, false, "\x85"); },
         invalidText("displayName")},
        {"pixel width 0", [] { DisplayDescriptor(1, 0, 0, 1, 1, 0, 1, false, false, ""); },
         outOfRange("displaySize")},
        {"size before origin",
         [] { DisplayDescriptor(1, 2'000'000, 0, 1, 32769, 1, 1, false, false, ""); },
         outOfRange("displaySize")},
        {"origin", [] { DisplayDescriptor(1, 1048577, 0, 1, 1, 1, 1, false, false, ""); },
         outOfRange("displayOrigin")},
        {"origin y", [] { DisplayDescriptor(1, 0, -1048577, 1, 1, 1, 1, false, false, ""); },
         outOfRange("displayOrigin")},
        {"region outside",
         [] {
             // 10 + 151 = 161 passes the right edge of a display 160 pixels wide. The same width
             // starting at 9 ends exactly at 160 and is accepted below.
             TabletMapping(SurfaceSize(4, 3), display(160, 90), PixelRect(10, 0, 151, 90),
                           AspectPolicy::fit, QuarterTurn::none);
         },
         inconsistent("region lies outside the display")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.build), c.expected) << c.name;
    }
    // The largest start with the smallest size ends at exactly 32768, the limit that 32767 + 2
    // exceeds in the table.
    EXPECT_NO_THROW(PixelRect(32767, 32767, 1, 1));
    EXPECT_NO_THROW(SurfaceSize(8192, 1));
    // Both origin limits, one negative and one positive, together with a name of the full 64
    // bytes.
    EXPECT_NO_THROW(DisplayDescriptor(1, -1048576, 1048576, 1, 1, 1, 1, false, false, name64));
    EXPECT_NO_THROW(TabletMapping(SurfaceSize(4, 3), display(160, 90), PixelRect(9, 0, 151, 90),
                                  AspectPolicy::fit, QuarterTurn::none));
}

TEST(CoordinateSpaces, Rotation) {
    // Small, unequal raw values make swapped axes and a missing mirror visible. A clockwise
    // quarter turn takes (x, y) to (MAX - y, x), so (10, 20) becomes (MAX - 20, 10).
    const SurfacePoint p(UnitValue32{10}, UnitValue32{20});
    EXPECT_EQ(p.rotated(QuarterTurn::none), p);
    EXPECT_EQ(p.rotated(QuarterTurn::clockwise90),
              SurfacePoint(UnitValue32{MAX - 20}, UnitValue32{10}));
    EXPECT_EQ(p.rotated(QuarterTurn::half),
              SurfacePoint(UnitValue32{MAX - 10}, UnitValue32{MAX - 20}));
    EXPECT_EQ(p.rotated(QuarterTurn::clockwise270),
              SurfacePoint(UnitValue32{20}, UnitValue32{MAX - 10}));
    // Rotation only swaps and mirrors integers, so turning back must restore the point exactly,
    // with no tolerance.
    for (QuarterTurn turn : {QuarterTurn::none, QuarterTurn::clockwise90, QuarterTurn::half,
                             QuarterTurn::clockwise270}) {
        EXPECT_EQ(p.rotated(turn).rotated(inverse(turn)), p);
    }
    // Raw values past the last enumerator come back empty instead of being cast to an invalid
    // enum.
    EXPECT_FALSE(quarterTurnFromRaw(4));
    EXPECT_FALSE(aspectPolicyFromRaw(2));
}

TEST(CoordinateSpaces, UnitFractionRoundsHalvesUpAndNeverGivesZero) {
    EXPECT_EQ(unitFraction(1, 2), 2147483648u);  // 2147483647.5 rounds up
    // 36/48 of 4294967295 is 3221225471.25, which rounds down.
    EXPECT_EQ(unitFraction(36, 48), 3221225471u);
    // A zero fraction is raised to 1, so an active area derived from it keeps some length.
    EXPECT_EQ(unitFraction(0, 5), 1u);
    // Multiplying this numerator by MAX does not fit in 64 bits, so the calculation needs wider or
    // split arithmetic to get here.
    EXPECT_EQ(unitFraction(UINT64_MAX - 1, UINT64_MAX), MAX);
}

TEST(TabletMappingTest, ActiveAreaKeepsTheRegionShape) {
    struct Case {
        const char* name;
        PixelRect region;
        AspectPolicy aspect;
        QuarterTurn rotation;
        ActiveArea expected;
    };
    // The fraction comes from cross-multiplying the shapes. A 16:9 region on a 4:3 surface uses
    // the full width and 4 x 9 / (3 x 16) = 36/48 of the height; a 9:16 region uses 3 x 9 / (4 x
    // 16) = 27/64 of the width. Turned by 90 degrees the surface counts as 3:4, so 16:9 takes
    // 27/64 of the height, which shows that the area is measured after the turn.
    const Case cases[] = {
        {"wide region", PixelRect(0, 0, 16, 9), AspectPolicy::fit, QuarterTurn::none,
         band(false, unitFraction(36, 48))},
        {"tall region", PixelRect(0, 0, 9, 16), AspectPolicy::fit, QuarterTurn::none,
         band(true, unitFraction(27, 64))},
        {"turned", PixelRect(0, 0, 16, 9), AspectPolicy::fit, QuarterTurn::clockwise90,
         band(false, unitFraction(27, 64))},
        {"same shape", PixelRect(0, 0, 40, 30), AspectPolicy::fit, QuarterTurn::none, {}},
        {"stretch", PixelRect(0, 0, 9, 16), AspectPolicy::stretch, QuarterTurn::clockwise90, {}},
    };
    for (const Case& c : cases) {
        const TabletMapping mapping(SurfaceSize(4, 3), display(1600, 900), c.region, c.aspect,
                                    c.rotation);
        EXPECT_EQ(mapping.activeArea(), c.expected) << c.name;
    }
}

TEST(TabletMappingTest, MapsCornersAndClampsOutsideTheBand) {
    const TabletMapping whole(SurfaceSize(4, 3), display(200, 100), PixelRect(10, 20, 100, 50),
                              AspectPolicy::stretch, QuarterTurn::none);
    const MappedPoint first = whole.map(SurfacePoint(UnitValue32{0}, UnitValue32{0}));
    EXPECT_EQ(first.pixelX, 10);
    EXPECT_EQ(first.pixelY, 20);
    EXPECT_TRUE(first.insideActiveArea);
    // 10 px x (100 / 200 points per px) + origin 100; 20 px x 0.5 - 50.
    EXPECT_DOUBLE_EQ(first.globalX, 105.0);
    EXPECT_DOUBLE_EQ(first.globalY, -40.0);
    const MappedPoint last = whole.map(SurfacePoint(UnitValue32{MAX}, UnitValue32{MAX}));
    // The far end of the surface belongs to the last pixel, 10 + 100 - 1, and not to 110, which
    // would lie outside the region.
    EXPECT_EQ(last.pixelX, 109);
    EXPECT_EQ(last.pixelY, 69);

    const TabletMapping tall(SurfaceSize(4, 3), display(200, 100), PixelRect(0, 0, 9, 16),
                             AspectPolicy::fit, QuarterTurn::none);
    const MappedPoint left = tall.map(SurfacePoint(UnitValue32{0}, UnitValue32{MAX / 2}));
    // The tall region leaves margins left and right, so raw x 0 lies outside the strip. It is
    // clamped to the nearest column, and the flag is what tells the caller that this happened.
    EXPECT_EQ(left.pixelX, 0);
    EXPECT_FALSE(left.insideActiveArea);

    const TabletMapping turned(SurfaceSize(4, 3), display(200, 100), PixelRect(0, 0, 100, 50),
                               AspectPolicy::stretch, QuarterTurn::clockwise90);
    // The surface's top-left corner turns to the top-right.
    const MappedPoint corner = turned.map(SurfacePoint(UnitValue32{0}, UnitValue32{0}));
    EXPECT_EQ(corner.pixelX, 99);
    EXPECT_EQ(corner.pixelY, 0);
}

TEST(TabletMappingTest, PixelsMapBackToTheSurface) {
    const TabletMapping narrow(SurfaceSize(4, 3), display(200, 100), PixelRect(5, 0, 1, 50),
                               AspectPolicy::fit, QuarterTurn::none);
    const ActiveArea a = narrow.activeArea();
    EXPECT_EQ(narrow.map(SurfacePoint(UnitValue32{MAX}, UnitValue32{0})).pixelX, 5);
    // surfacePoint takes pixels relative to the region, so column 0 here is display pixel 5. With
    // a single column there is no first-to-last span to spread over, and the point falls in the
    // middle of the strip.
    EXPECT_EQ(narrow.surfacePoint(0, 0).x.raw, a.x0 + (a.x1 - a.x0) / 2);

    const TabletMapping mapping(SurfaceSize(4, 3), display(200, 100), PixelRect(0, 0, 16, 9),
                                AspectPolicy::fit, QuarterTurn::none);
    const ActiveArea m = mapping.activeArea();
    // With more than one column and row, the last pixel maps to the far edge of the active area.
    EXPECT_EQ(mapping.surfacePoint(15, 8), SurfacePoint(UnitValue32{m.x1}, UnitValue32{m.y1}));
    EXPECT_EQ(failure([&] { mapping.surfacePoint(16, 0); }), outOfRange("regionPixel"));
    EXPECT_EQ(failure([&] { mapping.surfacePoint(0, 9); }), outOfRange("regionPixel"));
    // Each column must survive the trip to the surface and back, so rounding in the two directions
    // may not disagree.
    for (uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(mapping.map(mapping.surfacePoint(x, 4)).pixelX, static_cast<int32_t>(x));
    }

    // Repeats the round trip with a turn: surfacePoint has to undo the rotation that map applies,
    // or the axes would come back swapped or mirrored.
    const TabletMapping turned(SurfaceSize(4, 3), display(200, 100), PixelRect(0, 0, 16, 9),
                               AspectPolicy::fit, QuarterTurn::clockwise270);
    for (uint32_t y = 0; y < 9; ++y) {
        const MappedPoint back = turned.map(turned.surfacePoint(3, y));
        EXPECT_EQ(back.pixelX, 3);
        EXPECT_EQ(back.pixelY, static_cast<int32_t>(y));
    }
}
