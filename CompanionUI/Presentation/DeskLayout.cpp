/*
 * Scales a desk drawing, a computer with an iPad beside it, into a given width and vertical band.
 * layoutRetroScene() finds one scale and offset for the box around both, then has
 * RetroComputer::make() and FlatIPad::make() map their own parts with it. flatGlassTransform()
 * takes the finished iPad and gives the transform that lays its upright screen onto the flat
 * glass.
 */
#include "CompanionUI/Presentation/DeskLayout.h"

#include <algorithm>

namespace vellox::companion {

namespace {

constexpr double uprightAspect = 1.43;
constexpr double plugUnits = 23;  // the drawn plug's length behind its tip

}  // namespace

RetroComputer RetroComputer::make(const RetroDesk& desk, double x, double floor, double width) {
    const SceneRect& bounds = desk.bounds;
    const double k = width / bounds.width;
    RetroComputer c;
    c.x = x;
    c.w = width;
    c.floor = floor;
    c.scale = k;
    // ox and oy are where the drawing's origin lands, chosen so that the bounds' left edge falls
    // on x and their bottom on floor. With k = 0.5 and a left edge of 10, ox is x - 5.
    c.ox = x - bounds.left() * k;
    c.oy = floor - bounds.bottom() * k;
    c.top = floor - k * bounds.height;

    const SceneRect& sb = desk.screenBounds;
    c.screen = {c.ox + k * sb.left(), c.oy + k * sb.top(), k * sb.width, k * sb.height};
    c.port = c.place(desk.port);
    c.led = c.place(desk.led);
    c.cablePort = c.place(desk.cable.port);
    c.cableMouth = c.place(desk.cable.mouth);
    for (const auto& p : desk.cable.plugged)
        c.plugged.push_back(c.place(p));
    for (const auto& p : desk.cable.unplugged)
        c.unplugged.push_back(c.place(p));
    c.deskY = c.oy + k * desk.desk.y;

    // The glass's menu bar is 0.065 of its height.
    c.globe = {c.screen.left() + 0.8 * c.screen.width, c.screen.top() + 0.0325 * c.screen.height};
    // The radius is 0.32 of the bar's height and the centre sits at half of it: a screen 100 high
    // has a bar of 6.5, the centre 3.25 below the top and a radius of 2.08.
    c.globeRadius = 0.065 * 0.32 * c.screen.height;

    // Scales the 23 drawn units to the cable's plug length at the computer's scale k.
    c.plugScale = k * desk.cable.plugLength / plugUnits;
    c.wireScale = c.plugScale * 1.1;
    return c;
}

FlatIPad FlatIPad::make(const RetroDesk& desk, double x, double cy, double width) {
    const RetroDesk::IPad& s = desk.ipad;
    const double m = width / (s.x1 - s.x0);
    // Points are mapped about the middle of the iPad's depth, so that it lands on cy.
    const double mid = (s.y0 + s.y1) / 2;
    auto map = [&](const ScenePoint& p) {
        return ScenePoint{x + (p.x - s.x0) * m, cy + (p.y - mid) * m};
    };
    auto mapAll = [&](const std::vector<ScenePoint>& points) {
        std::vector<ScenePoint> out;
        out.reserve(points.size());
        for (const auto& p : points)
            out.push_back(map(p));
        return out;
    };
    FlatIPad f;
    f.top = mapAll(s.top);
    f.bottom = mapAll(s.bottom);
    f.glass = mapAll(s.screen);
    f.corners = mapAll(s.corners);
    f.camera = map(s.camera);

    UprightIPad& u = f.upright;
    // The border is the same on all four sides, hence taken off twice in width and height below.
    u.b = 0.036 * width;
    u.h = width / uprightAspect;
    u.y = cy - u.h / 2;
    u.x = x;
    u.w = width;
    u.screen = {x + u.b, u.y + u.b, width - 2 * u.b, u.h - 2 * u.b};

    // How much the drawing squashes the upright height. A drawn iPad 143 wide and 40 deep would
    // stand 143 / 1.43 = 100 high, so g is 0.4; the y values below shrink towards cy by that
    // factor.
    const double g = (s.y1 - s.y0) / ((s.x1 - s.x0) / uprightAspect);
    f.flatness = g;
    f.x = x;
    f.w = width;
    f.cy = cy;
    f.y = cy + (u.y - cy) * g;
    f.h = u.h * g;
    f.port = {x + width, cy};
    f.screenY = cy + g * (u.screen.top() - cy);
    f.screenH = g * u.screen.height;
    return f;
}

SceneTransform flatGlassTransform(const FlatIPad& ipad) {
    // All four corners are read below, so a shorter list gets the default transform.
    if (ipad.corners.size() < 4) return {};
    const auto& P = ipad.corners;
    const SceneRect& R = ipad.upright.screen;
    // Four corners can form a shape no affine transform matches exactly, so each axis is the
    // average of two opposite edges. The corners must be ordered with 0 to 1 and 3 to 2 along the
    // glass's x, and 3 to 0 and 2 to 1 along its y.
    const double Xx = ((P[1].x - P[0].x) + (P[2].x - P[3].x)) / 2 / R.width;
    const double Xy = ((P[1].y - P[0].y) + (P[2].y - P[3].y)) / 2 / R.width;
    const double Yx = ((P[1].x - P[2].x) + (P[0].x - P[3].x)) / 2 / R.height;
    const double Yy = ((P[1].y - P[2].y) + (P[0].y - P[3].y)) / 2 / R.height;
    const double Cx = (P[0].x + P[1].x + P[2].x + P[3].x) / 4;
    const double Cy = (P[0].y + P[1].y + P[2].y + P[3].y) / 4;
    // The offsets send the middle of the upright screen to the mean of the corners.
    return {Xx, Xy, Yx, Yy, Cx - Xx * R.midX() - Yx * R.midY(), Cy - Xy * R.midX() - Yy * R.midY()};
}

RetroScene layoutRetroScene(const RetroDesk& desk, double width, double bandTop, double bandBottom,
                            double margin, double fill) {
    const SceneRect& bounds = desk.bounds;
    const RetroDesk::IPad& ipad = desk.ipad;
    const double left = std::min(ipad.x0, bounds.left());
    const double top = std::min(ipad.y0, bounds.top());
    // Taken from the computer alone, so the box assumes that the iPad does not reach further
    // right.
    const double right = bounds.right();
    const double bottom = std::max(bounds.bottom(), ipad.y1 + ipad.t);
    const double boxW = right - left, boxH = bottom - top;
    const double band = bandBottom - bandTop;

    // The tighter direction decides. A 200 × 150 box in a band of 300 and a width of 460 with
    // margins of 50 allows 2 and 1.8, so a fill of 0.9 gives 1.62.
    const double s = fill * std::min(band / boxH, (width - 2 * margin) / boxW);
    // Centres the box; left * s is taken off because the drawing need not start at 0.
    const double ox = (width - boxW * s) / 2 - left * s;
    const double oy = bandTop + (band - boxH * s) / 2 - top * s;

    RetroScene scene;
    // Passing widths multiplied by s makes both make() functions arrive at s as their own scale,
    // which keeps the two parts in their drawn relation.
    scene.computer = RetroComputer::make(desk, bounds.left() * s + ox, bounds.bottom() * s + oy,
                                         bounds.width * s);
    scene.ipad = FlatIPad::make(desk, ipad.x0 * s + ox, (ipad.y0 + ipad.y1) / 2 * s + oy,
                                (ipad.x1 - ipad.x0) * s);
    return scene;
}

}  // namespace vellox::companion
