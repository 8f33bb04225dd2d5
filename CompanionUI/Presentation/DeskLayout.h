#pragma once

#include "CompanionUI/Presentation/RetroDesk.h"

#include <vector>

// The desk scene placed into a drawing space: the computer and the iPad as records of
// drawing-space points, ready to paint. Placing only maps the stored scene points (one
// multiply-add per coordinate); nothing is projected again.
namespace vellox::companion {

// The computer placed: a scene point p lands at (ox + p.x * scale, oy + p.y * scale).
struct RetroComputer {
    double x = 0, w = 0;        // the scene's bounds, placed
    double floor = 0, top = 0;  // y of the scene's bottom and top edges
    double scale = 1;
    double ox = 0, oy = 0;
    SceneRect screen;  // the monitor glass's bounds
    ScenePoint port, led;
    double deskY = 0;  // y of the keyboard's middle
    ScenePoint globe;  // a globe mark in the glass's menu bar
    double globeRadius = 0;
    ScenePoint cablePort, cableMouth;
    std::vector<ScenePoint> plugged, unplugged;
    double plugScale = 1, wireScale = 1;

    // The scene's bounds placed with their left edge at x, bottom at floor, `width` wide.
    static RetroComputer make(const RetroDesk& desk, double x, double floor, double width);
    ScenePoint place(const ScenePoint& p) const { return {ox + scale * p.x, oy + scale * p.y}; }

    bool operator==(const RetroComputer&) const = default;
};

// The iPad standing upright: the reference its flat glass is drawn from.
struct UprightIPad {
    double x = 0, y = 0, w = 0, h = 0;  // top-left and size
    double b = 0;                       // bezel
    SceneRect screen;
    bool operator==(const UprightIPad&) const = default;
};

// The iPad lying flat, placed.
struct FlatIPad {
    UprightIPad upright;
    double x = 0, w = 0;
    double y = 0, h = 0;  // top and height of the squashed box
    double cy = 0;
    double flatness = 0;  // the share of the upright height the flat iPad shows
    std::vector<ScenePoint> top, bottom, glass, corners;
    ScenePoint camera;
    ScenePoint port;  // the middle of its right edge
    double screenY = 0, screenH = 0;

    // The scene's iPad placed with its left edge at x, its middle at cy, `width` wide.
    static FlatIPad make(const RetroDesk& desk, double x, double cy, double width);

    bool operator==(const FlatIPad&) const = default;
};

// An affine map of the plane: (x, y) -> (a x + c y + tx, b x + d y + ty).
struct SceneTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    ScenePoint map(const ScenePoint& p) const {
        return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
    }
    bool operator==(const SceneTransform&) const = default;
};

// Carries the upright glass rectangle onto the flat glass, so what is drawn in upright
// coordinates lands on the iPad lying on the desk. Needs the four glass corners the scene
// always has; fewer give the identity.
SceneTransform flatGlassTransform(const FlatIPad& ipad);

struct RetroScene {
    FlatIPad ipad;
    RetroComputer computer;
    bool operator==(const RetroScene&) const = default;
};

// Fits the whole scene (computer and iPad) `width` wide between the band's top and bottom,
// `margin` from the sides, shrunk by `fill`, centred across and within the band.
RetroScene layoutRetroScene(const RetroDesk& desk, double width, double bandTop, double bandBottom,
                            double margin, double fill);

}  // namespace vellox::companion
