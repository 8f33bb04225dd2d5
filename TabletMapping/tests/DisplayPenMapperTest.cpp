/*
 * Follows a tablet touch to its place on a display. The mapper tests supply a display, a layout
 * rectangle, a screen scale and settings, then read back the viewport and the hits that result.
 * Settings proposed during contact wait until settle() is called, while new layouts and displays
 * take effect at once. The later tests carry a unit position onward: SourceMapping turns it into a
 * point or a pixel, and SourceBinding does so for the bound stream generation alone.
 */
#include "TabletMapping/DisplayPenMapper.h"
#include "TabletMapping/SourceBinding.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vellox::mapping;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const MapRect square{0, 0, 1000, 1000};

// The frame is 1440 x 900 points and the picture 2880 x 1800 pixels, two pixels to a point, so
// mixing up the two units shows in the results.
VideoSource display(uint32_t id = 1, uint32_t generation = 1) {
    return *VideoSource::checked(id, generation, {0, 0, 1440, 900}, {2880, 1800});
}

ViewportSettings fill(MapPoint focus = ViewportSettings::centre, double zoom = 1) {
    return {ViewportScale::fill, UnitRegion::whole, zoom, focus};
}

}  // namespace

TEST(DisplayPenMapper, SettingsWaitWhileThePenIsDown) {
    DisplayPenMapper mapper(display(), square, 2, {});
    ASSERT_TRUE(mapper.viewport());
    const DisplayViewport before = *mapper.viewport();
    const ViewportSettings zoomed = fill({0.5, 0.5}, 2);

    // The second argument says whether the pen is down. With true the change is parked and the
    // call returns false; the viewport must stay as it was, or the line being drawn would jump.
    EXPECT_FALSE(mapper.update(zoomed, true));
    EXPECT_EQ(mapper.viewport(), before);
    EXPECT_EQ(mapper.settings().current(), ViewportSettings{});
    EXPECT_EQ(mapper.settings().pending(), zoomed);
    // A touch mid-stroke still lands where the old picture showed it.
    EXPECT_EQ(mapper.hit({500, 500})->hit, before.hit({500, 500}));

    // A new layout during the stroke still uses the settings in force.
    mapper.update(MapRect{0, 0, 800, 1000}, 2);
    EXPECT_EQ(mapper.viewport()->settings().scale, ViewportScale::fit);
    EXPECT_EQ(mapper.settings().pending(), zoomed);

    mapper.settle();  // the lift
    EXPECT_EQ(mapper.settings().current(), zoomed);
    EXPECT_EQ(mapper.settings().pending(), std::nullopt);
    EXPECT_EQ(mapper.viewport()->settings().scale, ViewportScale::fill);
    EXPECT_EQ(mapper.viewport()->settings().zoom(), 2);

    // While hovering the change applies at once.
    EXPECT_TRUE(mapper.update(ViewportSettings{}, false));
    EXPECT_EQ(mapper.viewport()->settings().scale, ViewportScale::fit);
}

TEST(DisplayPenMapper, ProposingTheSettingsInForceCancelsAWaitingChange) {
    DisplayPenMapper mapper(display(), square, 2, {});
    // Whole mappers are compared with this copy, so a leftover waiting value would show even where
    // the picture is the same.
    const DisplayPenMapper untouched = mapper;
    EXPECT_FALSE(mapper.update(fill(), true));
    EXPECT_NE(mapper, untouched);
    EXPECT_FALSE(mapper.update(ViewportSettings{}, true));
    EXPECT_EQ(mapper, untouched);
    mapper.settle();
    EXPECT_EQ(mapper, untouched);
}

TEST(DisplayPenMapper, RelayoutWritesBackTheAchievedFocus) {
    // 2880 x 1800 filling a square: the content is 1600 wide, so a focus of 0.9 would leave a gap
    // on the right; the picture stops at the edge and the focus achieved is (1000 - 500 + 600) /
    // 1600.
    DisplayPenMapper mapper(display(), square, 2, fill({0.9, 0.5}));
    ASSERT_TRUE(mapper.viewport());
    EXPECT_EQ(mapper.settings().current().focus().x, 0.9);  // not yet rewritten
    // The fill scale is 1000 / 1800, which makes the picture 1600 wide. Its left edge can go no
    // further than -600, so the layout's centre at 500 lies 1100 / 1600 = 0.6875 across it.
    const double achieved = (500.0 + 600) / 1600;
    EXPECT_DOUBLE_EQ(mapper.viewport()->settings().focus().x, achieved);

    mapper.update(display(1, 2));
    EXPECT_DOUBLE_EQ(mapper.settings().current().focus().x, achieved);
    EXPECT_EQ(mapper.settings().current(), mapper.viewport()->settings());

    // A waiting change is not overwritten by a relayout.
    EXPECT_FALSE(mapper.update(fill({0.95, 0.5}), true));
    mapper.update(square, 3);
    EXPECT_EQ(mapper.settings().pending()->focus().x, 0.95);
    // Settling lays out with the waiting 0.95 and stores the focus achieved. Like 0.9, it lies
    // beyond the reachable limit, so 0.6875 comes out again.
    mapper.settle();
    EXPECT_DOUBLE_EQ(mapper.settings().current().focus().x, achieved);
}

TEST(DisplayPenMapper, HitCarriesTheGenerationAndNeedsAPicture) {
    DisplayPenMapper mapper(display(1, 5), square, 2, fill());
    auto hit = mapper.hit({500, 500});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->generation, 5u);
    EXPECT_TRUE(hit->hit.inside);
    EXPECT_NEAR(hit->hit.unit.x, 0.5, 1e-12);

    mapper.update(MapRect{0, 0, 0, 1000}, 2);
    EXPECT_FALSE(mapper.viewport());
    EXPECT_FALSE(mapper.hit({500, 500}));
    mapper.update(square, 5);  // a screen scale outside 1...4
    EXPECT_FALSE(mapper.hit({500, 500}));

    mapper.update(square, 2);
    mapper.update(display(1, 6));
    EXPECT_EQ(mapper.hit({0, 0})->generation, 6u);

    DisplayPenMapper never(display(), {0, 0, kNaN, 10}, 2, {});
    EXPECT_FALSE(never.viewport());
    EXPECT_FALSE(never.hit({1, 1}));
}

TEST(SourceMapping, PointsStayOnTheDisplay) {
    const VideoSource main = display();
    const VideoSource left = *VideoSource::checked(2, 1, {-1920, -120, 1920, 1080}, {1920, 1080});
    struct Case {
        const VideoSource* source;
        MapPoint unit;
        MapPoint point;
        PixelPoint pixel;
    };
    // Each axis is handled alone. A unit of 1 would give 1440 and is held to 1439, the last whole
    // point. Values that are not finite go to the origin, even positive infinity, while 1.5 goes
    // to the far end. On the left display 0.25 is the point -1920 + 480 = -1440 but the pixel 480,
    // since pixels count from the picture's own corner.
    const Case cases[] = {
        {&main, {0, 0}, {0, 0}, {0, 0}},
        {&main, {1, 1}, {1439, 899}, {2879, 1799}},
        {&main, {0.5, 0.5}, {720, 450}, {1440, 900}},
        {&main, {kNaN, 0.5}, {0, 450}, {0, 900}},
        {&main, {-0.2, 0.5}, {0, 450}, {0, 900}},
        {&main, {1.5, kInf}, {1439, 0}, {2879, 0}},
        {&left, {0.25, 1}, {-1440, 959}, {480, 1079}},
        {&left, {-kInf, 2}, {-1920, 959}, {0, 1079}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unit.x << "," << c.unit.y);
        EXPECT_EQ(SourceMapping::point(c.unit, *c.source), c.point);
        EXPECT_EQ(SourceMapping::pixel(c.unit, *c.source), c.pixel);
    }

    // A frame without a size maps everything to its origin.
    const VideoSource empty = *VideoSource::checked(3, 1, {10, 20, 0, 0}, {1, 1});
    EXPECT_EQ(SourceMapping::point({0.7, 0.7}, empty), (MapPoint{10, 20}));
    EXPECT_EQ(SourceMapping::pixel({0.7, 0.7}, empty), (PixelPoint{0, 0}));
}

TEST(SourceBinding, OnlyTheBoundStreamIsMapped) {
    SourceBinding binding;
    const VideoSource a = display(1, 1);
    EXPECT_FALSE(binding.point(1, 0.5, 0.5));

    // bind() returns true when it replaces or removes a stream already bound, so a first binding
    // gives false.
    EXPECT_FALSE(binding.bind(a));             // first binding
    EXPECT_FALSE(binding.bind(a));             // the same stream
    EXPECT_TRUE(binding.bind(display(1, 2)));  // a new generation
    EXPECT_FALSE(binding.point(1, 0.5, 0.5));  // drawn on the old stream
    EXPECT_EQ(binding.point(2, 0.5, 0.5), (MapPoint{720, 450}));
    EXPECT_EQ(binding.point(2, 1, 1), (MapPoint{1439, 899}));
    // Unlike SourceMapping, which sends a lost coordinate to the origin, the binding gives no
    // point at all.
    EXPECT_FALSE(binding.point(2, kNaN, 0.5));
    EXPECT_FALSE(binding.point(2, 0.5, kInf));

    // The id and generation are unchanged, yet bind() must still store the new frame, or points
    // would land where the display used to be.
    VideoSource moved = *display(1, 2).moved(100, 0);
    EXPECT_FALSE(binding.bind(moved));  // same stream, new place: not a replacement
    EXPECT_EQ(binding.point(2, 0, 0), (MapPoint{100, 0}));

    EXPECT_TRUE(binding.bind(display(9, 2)));  // another display
    EXPECT_TRUE(binding.bind(std::nullopt));
    EXPECT_FALSE(binding.source);
    EXPECT_FALSE(binding.point(2, 0.5, 0.5));
    EXPECT_FALSE(binding.bind(display(4, 1)));  // nothing was bound
    EXPECT_EQ(binding, SourceBinding{display(4, 1)});
}
