/*
 * Models a desk computer, its keyboard, an iPad and a cable in 3D and projects them to flat
 * outlines ready for painting. RetroDesk::make walks solids made of faces, drops those turned away
 * from the camera, and appends each remaining face followed by its detail lines, so ops must be
 * painted in order. Details also store single results, such as the screen outline and the light's
 * position, directly in the desk. The iPad and the cable go into their own fields, outside ops and
 * bounds. shared keeps one finished desk for the fixed camera.
 */
#include "CompanionUI/Presentation/RetroDesk.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

namespace vellox::companion {

namespace {

// Multiplies an angle in degrees into radians.
constexpr double degrees = std::numbers::pi / 180;

// A face's own coordinates: s along u, t along v, from the origin.
struct Frame {
    DeskPoint o, u, v;
    double w = 0, h = 0;

    // Takes the origin a, a point b along u and a point c along v; w and h are the distances to
    // them. On the tube's slanted faces u and v are not at right angles, so s and t run along the
    // edges.
    static Frame through(const DeskPoint& a, const DeskPoint& b, const DeskPoint& c) {
        return {a, (b - a).normalized(), (c - a).normalized(), (b - a).length(), (c - a).length()};
    }
    DeskPoint at(double s, double t) const { return o + u * s + v * t; }
};

struct Builder;
using Detail = std::function<void(const Frame&, Builder&)>;

// A face without a frame, such as the keyboard's two ends, is painted plain, because details need
// coordinates to draw in.
struct FaceModel {
    std::vector<DeskPoint> pts;
    std::optional<Frame> frame;
    std::vector<Detail> details;
};

// The centre must lie inside the solid: outwardNormal uses it to tell outside from inside,
// whatever order a face's points come in.
struct Group {
    std::vector<FaceModel> faces;
    DeskPoint centre;
};

// Handed to the details so that they can project points and write into the desk being made. It
// holds references only and must not outlive make's camera and desk.
struct Builder {
    const DeskCamera& camera;
    RetroDesk& desk;

    std::vector<ScenePoint> project(const std::vector<DeskPoint>& points) const {
        std::vector<ScenePoint> out;
        out.reserve(points.size());
        for (const auto& p : points)
            out.push_back(camera.project(p));
        return out;
    }
    // Here st holds face coordinates, x as s and y as t, not scene positions. They are lifted into
    // the 3D face before projection, so details get the same perspective as the face they lie on.
    void line(const Frame& f, const std::vector<ScenePoint>& st, RetroDesk::Role role,
              bool closed) {
        std::vector<DeskPoint> world;
        world.reserve(st.size());
        for (const auto& p : st)
            world.push_back(f.at(p.x, p.y));
        desk.ops.push_back(RetroDesk::Line{project(world), role, closed});
    }
};

// A rounded rectangle given by its corner centres, n points per corner, counter-clockwise from
// the bottom-right corner's lowest point. Coinciding centres give a circle.
std::vector<ScenePoint> roundedOutline(double sL, double sR, double tB, double tT, double r,
                                       int n = 5) {
    // Each corner is paired with the angle its arc starts at. The outline reaches r beyond the
    // centres: 29 to 135 with radius 3 spans 26 to 138, the same width as the grille lines.
    const std::pair<ScenePoint, double> corners[] = {
        {{sR, tB}, -90}, {{sR, tT}, 0}, {{sL, tT}, 90}, {{sL, tB}, 180}};
    std::vector<ScenePoint> out;
    out.reserve(static_cast<std::size_t>(4 * n));
    for (const auto& [c, a0] : corners) {
        for (int k = 0; k < n; ++k) {
            // Both ends of the quarter turn are included, so n must be at least 2. With n = 5 the
            // step is 22.5 degrees and the outline has 20 points.
            const double a = (a0 + k * 90.0 / (n - 1)) * degrees;
            out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
        }
    }
    return out;
}

std::vector<ScenePoint> circle(double s, double t, double r) {
    return roundedOutline(s, s, t, t, r);
}

std::vector<ScenePoint> segment(double s0, double t0, double s1, double t1) {
    return {{s0, t0}, {s1, t1}};
}

using Role = RetroDesk::Role;

// The base unit's front: a slot with three grille lines, a drive bay, the power light.
void detailA(const Frame& f, Builder& b) {
    b.line(f, roundedOutline(29, 135, 73, 81, 3), Role::det, true);
    for (double t : {24.0, 36.0, 48.0})
        b.line(f, segment(26, t, 138, t), Role::det, false);
}
void detailB(const Frame& f, Builder& b) {
    b.line(f, roundedOutline(268, 388, 28, 90, 6), Role::inn, true);
    // Equal bottom and top centres make a slot with round ends, here 278 to 378 wide and 62 to 70
    // high.
    b.line(f, roundedOutline(282, 374, 66, 66, 4), Role::det, true);
    b.line(f, roundedOutline(362, 376, 36, 42, 2), Role::det, true);
}
void detailC(const Frame& f, Builder& b) {
    b.line(f, circle(192, 40, 6), Role::det, true);
    // These two points are set only when this face is drawn, since details do not run for a face
    // turned away.
    b.desk.led = b.camera.project(f.at(192, 40));
    b.desk.port = b.camera.project(f.at(3, 52));
}
// The monitor's front: bezel recess, glass, badge and knob.
void detailD(const Frame& f, Builder& b) {
    b.line(f, roundedOutline(40, 330, 60, 262, 16), Role::inn, true);
}
void detailE(const Frame& f, Builder& b) {
    // The glass is kept as an outline of its own and not added to ops, so it does not appear among
    // the lines. It spans 42 to 328 by 60 to 262, inside the recess of 24 to 346 by 44 to 278.
    b.desk.screen.clear();
    for (const auto& p : roundedOutline(80, 290, 98, 224, 38, 7)) {
        b.desk.screen.push_back(b.camera.project(f.at(p.x, p.y)));
    }
}
void detailF(const Frame& f, Builder& b) {
    b.line(f, roundedOutline(39, 151, 19, 26, 3), Role::det, true);
    b.line(f, circle(327, 22, 5), Role::det, true);
}
// The keyboard's sloping top: the main block with its gap for the space bar, the space bar, the
// numeric block.
void detailG(const Frame& f, Builder& b) {
    // The inset equals the corner radius of 2 that key uses, so a key's outer edge is exactly keyW
    // by keyH. Changing one without the other alters the gaps, now 4.5 between neighbours in a
    // row.
    constexpr double keyW = 17.1, keyH = 24, pitch = 21.6, inset = 2;
    auto key = [&](double left, double bottom) {
        b.line(f,
               roundedOutline(left + inset, left + keyW - inset, bottom + inset,
                              bottom + keyH - inset, 2),
               Role::key, true);
    };
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 15; ++c) {
            // Leaves out seven keys of the front row, from 106.4 to 253.1; the space bar's
            // centres, widened by its radius of 2, fill exactly that gap.
            if (r == 0 && c >= 4 && c <= 10) continue;
            // Rows 1 and 3 are shifted by 4. Their last key then ends at 343.5, still short of the
            // numeric block at 352.
            key(20 + pitch * c + ((r == 1 || r == 3) ? 4 : 0), 16 + 30.0 * r);
        }
    }
    b.line(f, roundedOutline(108.4, 251.1, 18, 38, 2), Role::key, true);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 4; ++c)
            key(352 + pitch * c, 16 + 30.0 * r);
    }
    // The middle of the sloping top, which is the face this detail belongs to.
    b.desk.desk = b.camera.project(f.at(f.w / 2, f.h / 2));
}
// Vents on the tube's upper slope and on the monitor's top.
void detailH(const Frame& f, Builder& b) {
    // The ends are shares of the face's width, while t is a distance down the slope from the front
    // edge.
    for (double t : {40.0, 62.0, 84.0, 106.0, 128.0}) {
        b.line(f, segment(0.3 * f.w, t, 0.7 * f.w, t), Role::det, false);
    }
}
void detailI(const Frame& f, Builder& b) {
    for (int k = 0; k < 6; ++k)
        b.line(f, segment(120 + 26.0 * k, 30, 120 + 26.0 * k, 80), Role::det, false);
}

FaceModel face(std::vector<DeskPoint> pts, const Frame& frame, std::vector<Detail> details = {}) {
    return {std::move(pts), frame, std::move(details)};
}

// A box's front, top, left and right faces (no back, no bottom: the camera never sees them).
Group box(double x0, double x1, double y0, double y1, double z0, double z1,
          std::vector<Detail> front, std::vector<Detail> top, DeskPoint centre) {
    // Each frame starts at a lower corner of its face, seen from outside, except on the top, where
    // it starts at the front left and t runs towards the back. Only the front and the top take
    // details.
    Group g;
    g.centre = centre;
    g.faces.push_back(face({{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
                           {{x0, y0, z1}, {1, 0, 0}, {0, 1, 0}, x1 - x0, y1 - y0},
                           std::move(front)));
    g.faces.push_back(face({{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}},
                           {{x0, y1, z1}, {1, 0, 0}, {0, 0, -1}, x1 - x0, z1 - z0},
                           std::move(top)));
    g.faces.push_back(face({{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
                           {{x0, y0, z0}, {0, 0, 1}, {0, 1, 0}, z1 - z0, y1 - y0}));
    g.faces.push_back(face({{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}},
                           {{x1, y0, z1}, {0, 0, -1}, {0, 1, 0}, z1 - z0, y1 - y0}));
    return g;
}

Group tube() {
    // The F points are the wide front ring, the K points the narrower back one. The front ring
    // lies on the monitor box's back plane, z = 40, within its outline, so that side needs no
    // face; the underside is left out as well.
    const DeskPoint F0{-162, 150, 40}, F1{162, 150, 40}, F2{162, 420, 40}, F3{-162, 420, 40};
    const DeskPoint K0{-104, 196, -215}, K1{104, 196, -215}, K2{104, 382, -215},
        K3{-104, 382, -215};
    Group g;
    g.faces.push_back(face({F3, F2, K2, K3}, Frame::through(F3, F2, K3), {detailH}));
    g.faces.push_back(face({F1, K1, K2, F2}, Frame::through(F1, K1, F2)));
    g.faces.push_back(face({K0, F0, F3, K3}, Frame::through(K0, F0, K3)));
    g.faces.push_back(face({K1, K0, K3, K2}, Frame::through(K1, K0, K2)));
    DeskPoint sum;
    for (const auto& p : {F0, F1, F2, F3, K0, K1, K2, K3})
        sum = sum + p;
    // The mean of the eight corners, which lies inside because the solid is convex.
    g.centre = sum * (1.0 / 8);
    return g;
}

Group keyboard() {
    // The side profile as (z, y).
    const std::pair<double, double> profile[] = {{424, 0}, {424, 18}, {254, 36}, {254, 0}};
    constexpr double xL = -225, xR = 225;
    Group g;
    // Each profile edge is stretched from xL to xR into one face: front, sloping top, back,
    // underside. Edge 1, from (424, 18) to (254, 36), is the top and carries the keys. The faces
    // turned away are dropped later in make.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [zi, yi] = profile[i];
        const auto [zj, yj] = profile[(i + 1) % 4];
        const DeskPoint a{xL, yi, zi}, d{xL, yj, zj};
        g.faces.push_back(face({a, {xR, yi, zi}, {xR, yj, zj}, d},
                               {a, {1, 0, 0}, (d - a).normalized(), xR - xL, (d - a).length()},
                               i == 1 ? std::vector<Detail>{detailG} : std::vector<Detail>{}));
    }
    FaceModel left, right;
    for (const auto& [z, y] : profile)
        left.pts.push_back({xL, y, z});
    for (int i = 3; i >= 0; --i)
        right.pts.push_back({xR, profile[i].second, profile[i].first});
    g.faces.push_back(std::move(left));
    g.faces.push_back(std::move(right));
    // The mean of the profile's corners: heights 0, 18, 36 and 0 give 13.5, depths 424 and 254
    // give 339.
    g.centre = {0, 13.5, 339};
    return g;
}

// Crosses the edges from the first point to the second and to the last, so those three must not
// lie on one line. A normal that points towards the centre is flipped.
DeskPoint outwardNormal(const FaceModel& f, const DeskPoint& centre) {
    const DeskPoint& p0 = f.pts.front();
    DeskPoint n = (f.pts[1] - p0).cross(f.pts.back() - p0).normalized();
    if (n.dot(centre - p0) > 0) n = n * -1;
    return n;
}

// The upward test comes first. The keyboard's slope has a normal with y near 0.99 and so counts as
// top; the tube's slanted sides have x near 0.98 and count as side.
RetroDesk::Tone toneOf(const DeskPoint& n) {
    if (n.y > 0.5) return RetroDesk::Tone::top;
    if (std::abs(n.x) > 0.5) return RetroDesk::Tone::side;
    return RetroDesk::Tone::front;
}

// The iPad's plane: a from its left edge, b from its front edge towards the back.
DeskPoint onIPad(double a, double b, double y) {
    return {a - 620.8, y, 425.75 - b};
}

// The body is 281.6 wide, 215.5 deep and 6.4 thick, and every outline is made in its plane before
// projection. The literal coordinates below repeat that placement, so moving the iPad means
// changing them together with onIPad.
void buildIPad(const DeskCamera& camera, RetroDesk& desk) {
    auto outline = [&](double aL, double aR, double bF, double bB, double r, int n, double y) {
        std::vector<ScenePoint> out;
        for (const auto& p : roundedOutline(aL, aR, bF, bB, r, n)) {
            out.push_back(camera.project(onIPad(p.x, p.y, y)));
        }
        return out;
    };
    auto& ipad = desk.ipad;
    ipad.top = outline(18, 263.6, 18, 197.5, 18, 7, 6.4);
    ipad.bottom = outline(18, 263.6, 18, 197.5, 18, 7, 0);
    ipad.screen = outline(17.3, 264.3, 17.3, 198.2, 8, 6, 6.4);
    ipad.corners.clear();
    // The screen's corners as if they were not rounded, from the front left, then front right,
    // back right and back left. They match the screen outline: 17.3 - 8 = 9.3 from the left edge
    // gives x = -611.5.
    for (const DeskPoint& p : {DeskPoint{-611.5, 6.4, 416.45}, DeskPoint{-348.5, 6.4, 416.45},
                               DeskPoint{-348.5, 6.4, 219.55}, DeskPoint{-611.5, 6.4, 219.55}}) {
        ipad.corners.push_back(camera.project(p));
    }
    const ScenePoint P0 = camera.project({-620.8, 6.4, 425.75});
    const ScenePoint P1 = camera.project({-339.2, 6.4, 425.75});
    const ScenePoint P2 = camera.project({-339.2, 6.4, 210.25});
    const ScenePoint P3 = camera.project({-620.8, 6.4, 210.25});
    // In perspective the body's edges form a trapezoid. Averaging the two ends of each edge gives
    // an upright rectangle, with y0 at the back because scene y grows downwards.
    ipad.x0 = (P0.x + P3.x) / 2;
    ipad.x1 = (P1.x + P2.x) / 2;
    ipad.y0 = (P2.y + P3.y) / 2;
    ipad.y1 = (P0.y + P1.y) / 2;
    // The thickness as seen at the front edge, positive because the lower point has the larger y.
    ipad.t = camera.project({-480, 0, 425.75}).y - camera.project({-480, 6.4, 425.75}).y;
    ipad.camera = camera.project({-480, 6.4, 214.85});
}

// A cubic Bézier sampled at 33 points, both ends included. Only the start depends on startX, so
// the far end stays put when the cable is plugged in or pulled out.
std::vector<ScenePoint> cableCurve(const DeskCamera& camera, double startX) {
    const DeskPoint p0{startX, 2.6, 318}, c1{-262, 2.4, 324}, c2{-262, 2.4, 214},
        p3{-204, 2.4, 168};
    std::vector<ScenePoint> out;
    for (int i = 0; i <= 32; ++i) {
        const double t = i / 32.0, m = 1 - t;
        const DeskPoint p =
            p0 * (m * m * m) + c1 * (3 * m * m * t) + c2 * (3 * m * t * t) + p3 * (t * t * t);
        out.push_back(camera.project(p));
    }
    return out;
}

void buildCable(const DeskCamera& camera, RetroDesk& desk) {
    auto& cable = desk.cable;
    // The port sits in the middle of the iPad's right edge: half the thickness up, and z = 318
    // halfway between 425.75 and 210.25.
    cable.port = camera.project({-339.2, 3.2, 318});
    cable.mouth = camera.project({-319.2, 3.2, 318});
    const ScenePoint tip = camera.project({-313.2, 3.2, 318});
    cable.plugLength = std::hypot(tip.x - cable.port.x, tip.y - cable.port.y);
    cable.plugged = cableCurve(camera, -313.2);
    // Starts 20 further right than the plugged curve, the same distance as mouth lies from port,
    // so the plug keeps its length of 26 when pulled out.
    cable.unplugged = cableCurve(camera, -293.2);
}

}  // namespace

double DeskPoint::length() const {
    return std::sqrt(dot(*this));
}

DeskPoint DeskPoint::normalized() const {
    const double l = length();
    // A zero vector has no direction and is returned unchanged, which avoids a division by zero.
    return l == 0 ? *this : *this * (1 / l);
}

SceneRect SceneRect::bounding(const std::vector<ScenePoint>& points) {
    // No points give a default rectangle; without this the first read below would be out of range.
    if (points.empty()) return {};
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

// Looks 20 degrees downwards at the target from a distance of focal. The three axes are unit
// vectors at right angles, which project relies on when it uses plain dot products.
DeskCamera DeskCamera::fixed() {
    const DeskPoint target{-150, 150, 150};
    const double pitch = 20 * degrees;
    DeskCamera c;
    c.forward = {0, -std::sin(pitch), -std::cos(pitch)};
    c.right = {1, 0, 0};
    c.up = {0, std::cos(pitch), -std::sin(pitch)};
    c.position = target - c.forward * focal;
    return c;
}

ScenePoint DeskCamera::project(const DeskPoint& point) const {
    const DeskPoint d = point - position;
    const double depth = forward.dot(d);
    // Dividing by depth makes far things smaller; a point must lie in front of the camera, since
    // depth 0 would divide by zero. The camera's target has depth focal and lands at (0, 0) at
    // scale 1. The minus sign turns upwards into smaller y.
    return {focal * right.dot(d) / depth, -focal * up.dot(d) / depth};
}

RetroDesk RetroDesk::make(const DeskCamera& camera) {
    RetroDesk desk;
    Builder builder{camera, desk};
    // The solids stack by height: base unit 0 to 120, stand 120 to 134, monitor 134 to 434. A new
    // or moved one must take the place in this list that its distance from the camera calls for.
    const Group groups[] = {
        box(-210, 210, 0, 120, -180, 180, {detailA, detailB, detailC}, {}, {0, 60, 0}),
        box(-118, 118, 120, 134, -120, 80, {}, {}, {0, 127, -20}),
        tube(),
        box(-185, 185, 134, 434, 40, 162, {detailD, detailE, detailF}, {detailI}, {0, 284, 101}),
        keyboard(),
    };
    // No depth sort: the groups and their faces are listed back to front for this camera.
    for (const Group& g : groups) {
        for (const FaceModel& f : g.faces) {
            const DeskPoint n = outwardNormal(f, g.centre);
            // Zero means the face is seen edge-on, so it is skipped too.
            if (n.dot(camera.position - f.pts.front()) <= 0) continue;  // faces away
            // The face goes in before its details, so that their lines are painted over it.
            desk.ops.push_back(Face{builder.project(f.pts), toneOf(n)});
            if (!f.frame) continue;
            for (const Detail& detail : f.details)
                detail(*f.frame, builder);
        }
    }
    std::vector<ScenePoint> all;
    for (const Op& op : desk.ops) {
        // The stated return type keeps this a reference to the op's own points; a deduced one
        // would copy each list.
        const auto& pts = std::visit(
            [](const auto& o) -> const std::vector<ScenePoint>& { return o.points; }, op);
        all.insert(all.end(), pts.begin(), pts.end());
    }
    // Must come after the loop that fills ops and the screen outline.
    desk.bounds = SceneRect::bounding(all);
    desk.screenBounds = SceneRect::bounding(desk.screen);
    buildIPad(camera, desk);
    buildCable(camera, desk);
    return desk;
}

const RetroDesk& RetroDesk::shared() {
    // Built on the first call and kept for the rest of the program; the language makes that first
    // call safe from several threads.
    static const RetroDesk desk = make(DeskCamera::fixed());
    return desk;
}

std::string_view RetroDesk::rawValue(Tone tone) {
    switch (tone) {
    case Tone::top: return "top";
    case Tone::side: return "side";
    case Tone::front: return "front";
    }
    // Reached only by a value outside the enum, which then reads as front.
    return "front";
}

std::string_view RetroDesk::rawValue(Role role) {
    switch (role) {
    case Role::det: return "det";
    case Role::inn: return "inn";
    case Role::key: return "key";
    }
    return "det";
}

}  // namespace vellox::companion
