#include "CompanionUI/Presentation/RetroDesk.h"
#include "CompanionUI/Presentation/DeskLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vellox::companion;

namespace {

const RetroDesk& desk() {
    return RetroDesk::shared();
}

std::size_t countLines(RetroDesk::Role role) {
    std::size_t n = 0;
    for (const auto& op : desk().ops) {
        if (const auto* line = std::get_if<RetroDesk::Line>(&op); line && line->role == role) ++n;
    }
    return n;
}

TEST(RetroDesk, FixedCameraLooksAtItsTarget) {
    const DeskCamera camera = DeskCamera::fixed();
    EXPECT_NEAR(camera.position.y, 1039.2523726467386, 1e-9);
    EXPECT_NEAR(camera.position.z, 2593.200814043362, 1e-9);
    const ScenePoint target = camera.project({-150, 150, 150});
    EXPECT_NEAR(target.x, 0, 1e-9);
    EXPECT_NEAR(target.y, 0, 1e-9);
    // Higher in the world is higher on the screen (y down).
    EXPECT_LT(camera.project({-150, 250, 150}).y, 0);
}

TEST(RetroDesk, DrawsTheVisibleFacesInPainterOrder) {
    // Base front and top, riser front, top and left, tube's upper slope, monitor front and top,
    // keyboard front and sloping top: sides, back slopes and end caps are culled.
    using T = RetroDesk::Tone;
    std::vector<T> tones;
    std::vector<RetroDesk::Face> faces;
    for (const auto& op : desk().ops) {
        if (const auto* f = std::get_if<RetroDesk::Face>(&op)) faces.push_back(*f);
    }
    for (const auto& f : faces)
        tones.push_back(f.tone);
    EXPECT_EQ(tones, (std::vector<T>{T::front, T::top, T::front, T::top, T::side, T::top, T::front,
                                     T::top, T::front, T::top}));
    EXPECT_EQ(desk().ops.size(), 121u);
    EXPECT_EQ(countLines(RetroDesk::Role::key), 89u);
    EXPECT_EQ(countLines(RetroDesk::Role::inn), 2u);
    EXPECT_EQ(countLines(RetroDesk::Role::det), 20u);

    // The base unit's front comes first and its eight details follow it at once.
    ASSERT_TRUE(std::holds_alternative<RetroDesk::Face>(desk().ops[0]));
    for (std::size_t i = 1; i <= 8; ++i) {
        EXPECT_TRUE(std::holds_alternative<RetroDesk::Line>(desk().ops[i])) << i;
    }
    EXPECT_TRUE(std::holds_alternative<RetroDesk::Face>(desk().ops[9]));
    // The keyboard's top is the last face; only its keys follow.
    EXPECT_TRUE(std::holds_alternative<RetroDesk::Face>(desk().ops[121 - 90]));
}

TEST(RetroDesk, AnchorsAndOutlines) {
    const RetroDesk& d = desk();
    const DeskCamera camera = DeskCamera::fixed();
    EXPECT_EQ(d.led, camera.project({-210 + 192, 40, 180}));
    EXPECT_EQ(d.port, camera.project({-210 + 3, 52, 180}));
    EXPECT_EQ(d.screen.size(), 28u);
    EXPECT_EQ(d.screenBounds, SceneRect::bounding(d.screen));
    EXPECT_EQ(d.ipad.top.size(), 28u);
    EXPECT_EQ(d.ipad.bottom.size(), 28u);
    EXPECT_EQ(d.ipad.screen.size(), 24u);
    EXPECT_EQ(d.ipad.corners.size(), 4u);
    EXPECT_GT(d.ipad.t, 0);
    EXPECT_EQ(d.cable.plugged.size(), 33u);
    EXPECT_EQ(d.cable.unplugged.size(), 33u);
    EXPECT_EQ(d.cable.port, camera.project({-339.2, 3.2, 318}));
    EXPECT_EQ(d.cable.plugged.back(), d.cable.unplugged.back());
    EXPECT_NE(d.cable.plugged.front(), d.cable.unplugged.front());
    // The iPad lies left of the computer and in front of it.
    EXPECT_LT(d.ipad.x1, d.bounds.left() + d.bounds.width / 2);
    EXPECT_GT(d.ipad.y1, d.ipad.y0);
    // The glass's rounded outline starts at the bottom-right corner's lowest point: the glass
    // spans s 42...328 and t 60...262 of the monitor's front.
    EXPECT_EQ(d.screen.front(), camera.project({-185 + 290, 134 + 98 - 38, 162}));
}

TEST(DeskLayout, TheLinkPictureIsLimitedByItsHeight) {
    const RetroScene scene = layoutRetroScene(desk(), 520, 6, 166, 12, 0.76);
    const RetroComputer& c = scene.computer;
    // The content box is about 900 x 567: s = 0.76 * 160 / height.
    const double boxLeft = std::min(desk().ipad.x0, desk().bounds.left());
    const double boxRight = desk().bounds.right();
    const double boxTop = std::min(desk().ipad.y0, desk().bounds.top());
    const double boxBottom = std::max(desk().bounds.bottom(), desk().ipad.y1 + desk().ipad.t);
    EXPECT_NEAR(boxRight - boxLeft, 900, 25);
    EXPECT_NEAR(boxBottom - boxTop, 567, 20);
    const double s = 0.76 * 160 / (boxBottom - boxTop);
    EXPECT_NEAR(s, 0.21, 0.01);
    EXPECT_NEAR(c.scale, s, 1e-12);
    // Centred across the 520 design width and within the band.
    EXPECT_NEAR(std::min(scene.ipad.x, c.x), 520 - (c.x + c.w), 1e-9);
    EXPECT_NEAR(c.floor,
                166 - (160 - (boxBottom - boxTop) * s) / 2 -
                    (boxBottom - desk().bounds.bottom()) * s,
                1e-9);
    EXPECT_NEAR(c.top, c.floor - s * desk().bounds.height, 1e-9);
    EXPECT_NEAR(c.plugScale, s * desk().cable.plugLength / 23, 1e-12);
    EXPECT_NEAR(c.wireScale, c.plugScale * 1.1, 1e-12);
    EXPECT_EQ(c.plugged.size(), 33u);
    EXPECT_NEAR(c.globeRadius, 0.065 * 0.32 * c.screen.height, 1e-12);
}

TEST(DeskLayout, FlatIPadAndItsGlassTransform) {
    const FlatIPad ipad = FlatIPad::make(desk(), 40, 120, 200);
    EXPECT_EQ(ipad.upright.w, 200);
    EXPECT_NEAR(ipad.upright.h, 200 / 1.43, 1e-9);
    EXPECT_NEAR(ipad.upright.b, 7.2, 1e-9);
    EXPECT_EQ(ipad.port, (ScenePoint{240, 120}));
    EXPECT_GT(ipad.flatness, 0);
    EXPECT_LT(ipad.flatness, 1);
    EXPECT_NEAR(ipad.h, ipad.upright.h * ipad.flatness, 1e-9);

    // The upright glass's centre lands on the mean of the flat glass corners, and its left and
    // right edges' middles on the middles of the flat left and right edges.
    const SceneTransform t = flatGlassTransform(ipad);
    const SceneRect& r = ipad.upright.screen;
    const auto& P = ipad.corners;
    const ScenePoint centre = t.map({r.midX(), r.midY()});
    EXPECT_NEAR(centre.x, (P[0].x + P[1].x + P[2].x + P[3].x) / 4, 1e-9);
    EXPECT_NEAR(centre.y, (P[0].y + P[1].y + P[2].y + P[3].y) / 4, 1e-9);
    const ScenePoint front = t.map({r.midX(), r.bottom()});
    EXPECT_NEAR(front.y, (P[0].y + P[1].y) / 2, 1e-9);
    const ScenePoint back = t.map({r.midX(), r.top()});
    EXPECT_NEAR(back.y, (P[2].y + P[3].y) / 2, 1e-9);

    FlatIPad broken = ipad;
    broken.corners.pop_back();
    EXPECT_EQ(flatGlassTransform(broken), SceneTransform{});
}

}  // namespace
