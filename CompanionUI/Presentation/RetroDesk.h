#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

// The little desk of the link illustration: a retro computer (base unit, riser, box monitor with
// its tapered tube, wedge keyboard) modelled once as boxes and faces, seen from one fixed camera
// and kept as 2-D drawing operations in painter's order, plus the iPad lying beside it and the
// cable between them. Nothing here draws; the widgets fit these points into a view and paint them.
namespace vellox::companion {

// A point or direction of the desk's world: x right, y up, z towards the viewer.
struct DeskPoint {
    double x = 0;
    double y = 0;
    double z = 0;

    DeskPoint operator+(const DeskPoint& o) const { return {x + o.x, y + o.y, z + o.z}; }
    DeskPoint operator-(const DeskPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
    DeskPoint operator*(double k) const { return {x * k, y * k, z * k}; }
    double dot(const DeskPoint& o) const { return x * o.x + y * o.y + z * o.z; }
    DeskPoint cross(const DeskPoint& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    double length() const;
    // A zero vector stays as it is.
    DeskPoint normalized() const;

    bool operator==(const DeskPoint&) const = default;
};

// A point of the projected picture: x right, y down.
struct ScenePoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScenePoint&) const = default;
};

struct SceneRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double left() const { return x; }
    double top() const { return y; }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // The smallest rectangle around the points; a zero rectangle for none.
    static SceneRect bounding(const std::vector<ScenePoint>& points);

    bool operator==(const SceneRect&) const = default;
};

// A pinhole camera whose focal length equals its distance to the target, so the target lands on
// (0, 0) and lengths at the target's depth keep their size.
struct DeskCamera {
    static constexpr double focal = 2600;

    DeskPoint position;
    DeskPoint forward;
    DeskPoint right;
    DeskPoint up;

    // Looking at (-150, 150, 150) from 2600 away, pitched 20 degrees down, no yaw or roll.
    static DeskCamera fixed();
    ScenePoint project(const DeskPoint& point) const;

    bool operator==(const DeskCamera&) const = default;
};

struct RetroDesk {
    enum class Tone : uint8_t { top, side, front };
    enum class Role : uint8_t { det, inn, key };  // detail line, inset outline, key cap

    struct Face {
        std::vector<ScenePoint> points;
        Tone tone = Tone::front;
        bool operator==(const Face&) const = default;
    };
    struct Line {
        std::vector<ScenePoint> points;
        Role role = Role::det;
        bool closed = false;
        bool operator==(const Line&) const = default;
    };
    using Op = std::variant<Face, Line>;

    // The iPad lying flat left of the computer, projected.
    struct IPad {
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // middles of its left, right, back, front edges
        double t = 0;                           // drawn thickness of the front edge
        std::vector<ScenePoint> top, bottom, screen, corners;  // corners: the glass's FL FR BR BL
        ScenePoint camera;
        bool operator==(const IPad&) const = default;
    };
    // The cable from the iPad's right edge to the computer.
    struct Cable {
        ScenePoint port, mouth;
        double plugLength = 0;
        std::vector<ScenePoint> plugged, unplugged;  // 33 points each
        bool operator==(const Cable&) const = default;
    };

    std::vector<Op> ops;             // in painter's order
    SceneRect bounds;                // of every point of every op
    std::vector<ScenePoint> screen;  // the monitor glass's outline
    SceneRect screenBounds;
    ScenePoint port;  // on the base unit's front
    ScenePoint led;   // the power light
    ScenePoint desk;  // the middle of the keyboard's top
    IPad ipad;
    Cable cable;

    static RetroDesk make(const DeskCamera& camera);
    // Made once with the fixed camera on first use (thread-safe), never changed afterwards.
    static const RetroDesk& shared();

    static std::string_view rawValue(Tone tone);
    static std::string_view rawValue(Role role);

    bool operator==(const RetroDesk&) const = default;
};

}  // namespace vellox::companion
