/*
 * Checks how a video source is laid out on the tablet and how touches are mapped back onto it.
 * VideoSource and ViewportSettings hold the inputs, the first refusing values out of range and the
 * second mostly pulling them into range. DisplayViewport::make() combines them with a layout
 * rectangle and a screen scale, or gives nothing when no picture is possible. The viewport then
 * reports the picture's rectangle, its visible part and the focus achieved. zoomed() and panned()
 * return new settings and leave the viewport alone, so a change shows after another make().
 */
#include "TabletMapping/DisplayViewport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vellox::mapping;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const MapRect square{0, 0, 1000, 1000};

// One pixel per point by default, so in most tests the scale depends on the layout alone. The
// actual pixels test passes other ratios on purpose.
VideoSource source(MapSize pixels = {1920, 1080}, MapRect frame = {0, 0, 1920, 1080}) {
    return *VideoSource::checked(7, 3, frame, pixels);
}

ViewportSettings with(ViewportScale scale, MapPoint focus = ViewportSettings::centre,
                      double zoom = 1, UnitRegion crop = UnitRegion::whole) {
    return {scale, crop, zoom, focus};
}

DisplayViewport viewport(const ViewportSettings& settings, VideoSource src = source(),
                         MapRect layout = square, double screenScale = 2) {
    // A failed make() is recorded as a test failure, and a plain viewport is returned in its place
    // so that the caller can go on without dereferencing an empty optional.
    auto v = DisplayViewport::make(src, layout, screenScale, settings);
    EXPECT_TRUE(v);
    return v ? *v : *DisplayViewport::make(source(), square, 2, {});
}

void expectRect(MapRect actual, MapRect expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

}  // namespace

TEST(VideoSource, Limits) {
    // Sits on the limits themselves: origins may reach 1048576 either way, frame sides 65536, and
    // pixel sides run from 1 to 16384. The refusals below go just past one limit at a time or use
    // NaN.
    EXPECT_TRUE(VideoSource::checked(1, 1, {-1048576, 1048576, 65536, 65536}, {16384, 1}));
    EXPECT_FALSE(VideoSource::checked(1, 1, {0, 0, 1920, 1080}, {16385, 1080}));
    EXPECT_FALSE(VideoSource::checked(1, 1, {0, 0, 1920, 1080}, {1920, 0.5}));
    EXPECT_FALSE(VideoSource::checked(1, 1, {0, 0, 1920, 1080}, {kNaN, 1080}));
    EXPECT_FALSE(VideoSource::checked(1, 1, {1048577, 0, 1920, 1080}, {1920, 1080}));
    EXPECT_FALSE(VideoSource::checked(1, 1, {kNaN, 0, 1920, 1080}, {1920, 1080}));
    EXPECT_FALSE(VideoSource::checked(1, 1, {0, 0, 65537, 1080}, {1920, 1080}));
    EXPECT_FALSE(VideoSource::checked(1, 1, {0, 0, 1920, kNaN}, {1920, 1080}));

    // A frame without a size is accepted but cannot be moved.
    auto empty = VideoSource::checked(1, 1, {0, 0, 0, 1080}, {1920, 1080});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->moved(10, 10));

    VideoSource s = source();
    auto moved = s.moved(-1920, 40);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->frame, (MapRect{-1920, 40, 1920, 1080}));
    EXPECT_EQ(moved->generation, s.generation);
    // A move is checked against the same origin limits as a new source, so it can fail and the
    // result must be tested before use.
    EXPECT_FALSE(s.moved(1048577, 0));
    EXPECT_FALSE(s.moved(0, kInf));
    EXPECT_FALSE(s.moved(kNaN, 0));
}

TEST(ViewportSettings, NormalisesZoomAndFocus) {
    EXPECT_EQ(viewportScaleFromRaw(2), ViewportScale::actualPixels);
    EXPECT_EQ(viewportScaleFromRaw(3), std::nullopt);

    // The constructor already normalises: zoom 9 is held to 8, the NaN focus becomes the centre
    // 0.5, and 1.5 is held to 1.
    ViewportSettings s{ViewportScale::fill, {0.1, 0.2, 0.5, 0.5}, 9, {kNaN, 1.5}};
    EXPECT_EQ(s.zoom(), 8);
    EXPECT_EQ(s.focus(), (MapPoint{0.5, 1}));
    s.setZoom(0.5);
    EXPECT_EQ(s.zoom(), 1);
    s.setZoom(kNaN);
    EXPECT_EQ(s.zoom(), 1);
    s.setZoom(2.5);
    EXPECT_EQ(s.zoom(), 2.5);
    // The focus was (0.5, 1) before this call. Infinity gives 0.5, which shows that a value that
    // is not finite goes to the centre; it is neither held to 1 nor ignored in favour of the old
    // value.
    s.setFocus({-1, kInf});
    EXPECT_EQ(s.focus(), (MapPoint{0, 0.5}));
    s.crop = {0, 0, 0, 0};  // stored as given
    EXPECT_EQ(s.crop, (UnitRegion{0, 0, 0, 0}));

    // The scale is a choice of mode and survives the reset; crop, zoom and focus go back to their
    // defaults.
    s.resetView();
    EXPECT_EQ(s.scale, ViewportScale::fill);
    EXPECT_EQ(s.crop, UnitRegion::whole);
    EXPECT_EQ(s.zoom(), 1);
    EXPECT_EQ(s.focus(), ViewportSettings::centre);
    EXPECT_EQ(ViewportSettings::standard(), with(ViewportScale::fit));
}

TEST(DisplayViewport, FitCentresTheWholeSource) {
    DisplayViewport v = viewport(with(ViewportScale::fit));
    // The width is the tighter side: 1000 / 1920 points per pixel makes the height 1080 * 1000 /
    // 1920 = 562.5, and half of the remaining 437.5 goes above the picture.
    expectRect(v.content(), {0, 218.75, 1000, 562.5});
    expectRect(v.visible(), v.content());
    EXPECT_EQ(v.settings().focus(), (MapPoint{0.5, 0.5}));
    EXPECT_DOUBLE_EQ(v.pointsPerSourcePixel(), 1000.0 / 1920);
    UnitRegion shown = v.visibleRegion();
    expectRect({shown.x, shown.y, shown.width, shown.height}, {0, 0, 1, 1});

    // A focus cannot move a picture that fits: it is centred and the achieved focus is 0.5.
    DisplayViewport pinned = viewport(with(ViewportScale::fit, {0, 1}));
    expectRect(pinned.content(), v.content());
    EXPECT_NEAR(pinned.settings().focus().x, 0.5, 1e-12);
    EXPECT_EQ(pinned.settings().focus().y, 0.5);
}

TEST(DisplayViewport, FillFollowsTheFocusUpToTheEdges) {
    // Filling the square takes its scale from the height, so the picture is about 1777.8 wide and
    // 777.8 of it must hang over the sides.
    const double cw = 1920 * (1000.0 / 1080);
    struct Case {
        double focusX;
        double cx;
        double achieved;
    };
    // The left edge is 500 - cw * focus, held between 1000 - cw and 0 so that no gap opens. That
    // makes 0.28125 to 0.71875 the reachable focus range: 0 and 1 end up at its limits, while 0.3
    // is just inside and comes back unchanged.
    for (Case c : {Case{0.5, 500 - cw / 2, 0.5}, Case{0, 0, 500 / cw},
                   Case{1, 1000 - cw, (500 - (1000 - cw)) / cw}, Case{0.3, 500 - cw * 0.3, 0.3}}) {
        SCOPED_TRACE(c.focusX);
        DisplayViewport v = viewport(with(ViewportScale::fill, {c.focusX, 0.9}));
        expectRect(v.content(), {c.cx, 0, cw, 1000});
        expectRect(v.visible(), square);
        EXPECT_NEAR(v.settings().focus().x, c.achieved, 1e-12);
        EXPECT_EQ(v.settings().focus().y, 0.5);  // the height fits exactly: centred
    }
    UnitRegion shown = viewport(with(ViewportScale::fill)).visibleRegion();
    // Centred, about 388.9 of the 1777.8 points are hidden on the left, so the visible part starts
    // at 0.21875 of the source and is 0.5625 wide.
    EXPECT_NEAR(shown.x, (cw - 1000) / 2 / cw, 1e-12);
    EXPECT_NEAR(shown.width, 1000 / cw, 1e-12);
    EXPECT_EQ(shown.y, 0);
    EXPECT_EQ(shown.height, 1);
}

TEST(DisplayViewport, ActualPixelsUsesWholeIPadPixels) {
    const VideoSource retina = source({3840, 2160}, {0, 0, 1920, 1080});
    const MapRect wide{0, 0, 4000, 3000};
    struct Case {
        VideoSource source;
        double screenScale;
        double m;  // layout points per source pixel
    };
    // The rows follow one rule: k is pixel width over frame width, rounded and at least 1; each
    // source pixel then covers floor(s / k) iPad pixels, at least 1, where s is the screen scale.
    // Dividing by s gives points. For the retina source at scale 4, k = 2, floor(4 / 2) = 2 and 2
    // / 4 = 0.5.
    const Case cases[] = {
        {retina, 2, 0.5},
        {retina, 3, 1.0 / 3},                                // floor(1.5) = 1
        {retina, 4, 0.5},                                    // two iPad pixels per source pixel
        {source({1920, 1080}, {0, 0, 1920, 1080}), 2, 1},    // k = 1
        {source({2880, 1800}, {0, 0, 1920, 1200}), 2, 0.5},  // 1.5 rounds away from zero to 2
        {source({2700, 1800}, {0, 0, 1920, 1200}), 3, 1},    // 1.406 rounds to 1
        {source({1920, 1080}, {0, 0, 0, 1080}), 2, 0.5},     // no frame width: 1 / s
        {source({1920, 1080}, {0, 0, -1920, 1080}), 3, 1},   // a negative ratio counts as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.pixels.width << "/" << c.source.frame.width
                                        << " @" << c.screenScale);
        DisplayViewport v =
            viewport(with(ViewportScale::actualPixels), c.source, wide, c.screenScale);
        EXPECT_NEAR(v.pointsPerSourcePixel(), c.m, 1e-12);
        EXPECT_NEAR(v.content().width, c.source.pixels.width * c.m, 1e-9);
    }
    // Zoom multiplies on top.
    DisplayViewport zoomed =
        viewport(with(ViewportScale::actualPixels, {0.5, 0.5}, 2), retina, wide, 2);
    EXPECT_DOUBLE_EQ(zoomed.pointsPerSourcePixel(), 1);
}

TEST(DisplayViewport, RefusesWhatCannotBeShown) {
    const VideoSource s = source();
    for (double scale : {0.5, 0.999, 4.001, 5.0, kNaN, kInf}) {
        EXPECT_FALSE(DisplayViewport::make(s, square, scale, {})) << scale;
    }
    EXPECT_TRUE(DisplayViewport::make(s, square, 1, {}));
    EXPECT_TRUE(DisplayViewport::make(s, square, 4, {}));
    // Settings store an empty crop as given, so make() is the place where it is turned down.
    EXPECT_FALSE(
        DisplayViewport::make(s, square, 2, with(ViewportScale::fit, {}, 1, {0, 0, 0, 1})));
    EXPECT_FALSE(DisplayViewport::make(s, {0, 0, 0, 1000}, 2, {}));
    EXPECT_FALSE(DisplayViewport::make(s, {0, 0, kNaN, 1000}, 2, {}));
    EXPECT_FALSE(DisplayViewport::make(s, {kInf, 0, 1000, 1000}, 2, {}));
    EXPECT_FALSE(DisplayViewport::make(s, {0, 0, 1000, -5}, 2, with(ViewportScale::fill)));
}

TEST(DisplayViewport, HitMapsLayoutPointsBackOntoTheSource) {
    // A cropped source: the right half, zoomed so that the picture overflows the layout.
    const UnitRegion rightHalf{0.5, 0, 0.5, 1};
    // The crop is 960 x 1080 source pixels and the layout has the same size in points, so one
    // point is one pixel and content() describes the cropped part, not the whole source.
    DisplayViewport v = viewport(with(ViewportScale::fit, {0.5, 0.5}, 1, rightHalf), source(),
                                 {100, 50, 960, 1080}, 2);
    expectRect(v.content(), {100, 50 + (1080 - 1080) / 2.0, 960, 1080});

    struct Case {
        MapPoint point;
        MapPoint unit;
        bool inside;
    };
    // Units refer to the whole source, not the crop: x = 580 lies (580 - 100) / 960 = 0.5 across
    // the picture, which is 0.5 + 0.5 * 0.5 = 0.75 of the source. The far edges count as inside. A
    // point off the picture is held to the nearest edge and marked as outside.
    const Case cases[] = {
        {{100, 50}, {0.5, 0}, true},
        {{1060, 1130}, {1, 1}, true},
        {{580, 590}, {0.75, 0.5}, true},
        {{40, 590}, {0.5, 0.5}, false},  // left of the picture: its left edge, the crop's
        {{2000, -9}, {1, 0}, false},
        {{kNaN, 320}, {0.75, 0.25}, false},  // a lost coordinate goes to the centre
        {{580, kInf}, {0.75, 0.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        ViewportHit h = v.hit(c.point);
        EXPECT_EQ(h.inside, c.inside);
        EXPECT_NEAR(h.unit.x, c.unit.x, 1e-12);
        EXPECT_NEAR(h.unit.y, c.unit.y, 1e-12);
    }

    // layoutPoint inverts hit on the picture and does not clamp off it.
    for (MapPoint unit : {MapPoint{0.5, 0}, MapPoint{0.8, 0.3}, MapPoint{1, 1}}) {
        MapPoint back = v.hit(v.layoutPoint(unit)).unit;
        EXPECT_NEAR(back.x, unit.x, 1e-12);
        EXPECT_NEAR(back.y, unit.y, 1e-12);
    }
    // The source's left edge is half a source before the crop, and half a source is 960 points
    // here, so the result is -860.
    EXPECT_NEAR(v.layoutPoint({0, 0}).x, 100 - 960, 1e-9);
}

TEST(DisplayViewport, HitOnAPictureCutOffAtTheLeft) {
    DisplayViewport v = viewport(with(ViewportScale::fill, {0.8, 0.5}));
    ASSERT_LT(v.content().x, 0);
    // x = -50 is on the picture, whose left edge is near -777.8, but outside the layout. The hit
    // is held to the visible part, so the unit is 777.8 / 1777.8 = 0.4375 and not the value under
    // -50.
    ViewportHit h = v.hit({-50, 500});
    EXPECT_FALSE(h.inside);
    EXPECT_NEAR(h.unit.x, -v.content().x / v.content().width, 1e-12);
    EXPECT_NEAR(h.unit.x, v.visibleRegion().x, 1e-12);
}

TEST(DisplayViewport, ZoomKeepsTheAnchoredPoint) {
    const VideoSource squareSource = source({1000, 1000}, {0, 0, 1000, 1000});
    DisplayViewport base = viewport(with(ViewportScale::fit), squareSource);

    // Around the layout's centre the focus stays; the zoom is held to 8.
    ViewportSettings centred = base.zoomed(2, {500, 500});
    EXPECT_EQ(centred.zoom(), 2);
    EXPECT_EQ(centred.focus(), (MapPoint{0.5, 0.5}));
    EXPECT_EQ(base.zoomed(20, {500, 500}).zoom(), 8);
    EXPECT_EQ(base.zoomed(kNaN, {500, 500}).zoom(), 1);

    // Off centre: the source point under the anchor is still under it after the zoom.
    for (MapPoint anchor : {MapPoint{250, 250}, MapPoint{700, 100}, MapPoint{900, 900}}) {
        SCOPED_TRACE(testing::Message() << anchor.x << "," << anchor.y);
        MapPoint before = base.hit(anchor).unit;
        // For the anchor at 250 the unit is 0.25 and the zoomed picture is 3000 wide, so its left
        // edge must be 250 - 750 = -500. The focus that puts it there is (500 + 500) / 3000, one
        // third.
        DisplayViewport after = viewport(base.zoomed(3, anchor), squareSource);
        MapPoint now = after.hit(anchor).unit;
        EXPECT_NEAR(now.x, before.x, 1e-12);
        EXPECT_NEAR(now.y, before.y, 1e-12);
    }

    // A lost anchor changes the zoom and keeps the focus.
    DisplayViewport zoomed = viewport(with(ViewportScale::fit, {0.3, 0.6}, 4), squareSource);
    // One lost coordinate is enough to drop the whole anchor: the y of 10 is finite, yet the focus
    // stays put on both axes.
    ViewportSettings lost = zoomed.zoomed(2, {kNaN, 10});
    EXPECT_EQ(lost.zoom(), 2);
    EXPECT_EQ(lost.focus(), zoomed.settings().focus());
}

TEST(DisplayViewport, PanMovesTheFocusAgainstTheDrag) {
    DisplayViewport v = viewport(with(ViewportScale::fill));
    const double cw = v.content().width;
    ViewportSettings right = v.panned(100, 0);
    // Dragging right brings content from the left to the centre, so the focus falls by the drag
    // over the picture's width: 0.5 - 100 / 1777.8 = 0.44375.
    EXPECT_NEAR(right.focus().x, 0.5 - 100 / cw, 1e-12);
    EXPECT_EQ(right.focus().y, 0.5);
    EXPECT_EQ(right.zoom(), v.settings().zoom());
    EXPECT_EQ(right.scale, ViewportScale::fill);

    // panned() holds the focus to 0...1, which is wider than the range the layout can reach; the
    // next make() narrows it further.
    EXPECT_EQ(v.panned(-1e9, 1e9).focus(), (MapPoint{1, 0}));
    // A drag with one lost coordinate is dropped whole. Applying the 10 alone would have moved the
    // vertical focus to 0.49.
    EXPECT_EQ(v.panned(kNaN, 10).focus(), v.settings().focus());

    // Panning past the edge is clamped again by the next layout.
    DisplayViewport edge = viewport(v.panned(-1e9, 0));
    EXPECT_NEAR(edge.content().x, 1000 - cw, 1e-9);
}
