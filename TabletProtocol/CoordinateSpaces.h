#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "TabletProtocol/WireMeasures.h"

// Where things are in the framed tablet protocol: the tablet surface in unit coordinates and as
// a size in points, a display's pixels, and the active part of the surface. Constructors throw
// WireError naming the rule that failed.
namespace vellox::protocol {

namespace CoordinateLimits {
inline constexpr int32_t maxPixelExtent = 32768;
inline constexpr uint16_t maxSurfaceSide = 8192;
inline constexpr int32_t maxOriginMagnitude = 1048576;
}  // namespace CoordinateLimits

// The raw value of 1 in unit space.
inline constexpr uint32_t unitMax = 4294967295u;

// The tablet surface's size in points; each side 1...8192.
class SurfaceSize {
public:
    // Throws valueOutOfRange "surfaceSize".
    SurfaceSize(uint16_t width, uint16_t height);

    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }

    bool operator==(const SurfaceSize&) const = default;

private:
    uint16_t width_;
    uint16_t height_;
};

enum class AspectPolicy : uint8_t { fit = 0, stretch = 1 };
std::optional<AspectPolicy> aspectPolicyFromRaw(uint8_t raw);

// A clockwise rotation of the surface by whole quarter turns (y grows downwards).
enum class QuarterTurn : uint8_t { none = 0, clockwise90 = 1, half = 2, clockwise270 = 3 };
std::optional<QuarterTurn> quarterTurnFromRaw(uint8_t raw);
constexpr QuarterTurn inverse(QuarterTurn turn) {
    switch (turn) {
    case QuarterTurn::clockwise90: return QuarterTurn::clockwise270;
    case QuarterTurn::clockwise270: return QuarterTurn::clockwise90;
    default: return turn;
    }
}
constexpr bool swapsAxes(QuarterTurn turn) {
    return turn == QuarterTurn::clockwise90 || turn == QuarterTurn::clockwise270;
}

// A point of the tablet surface, 0...1 on each axis in 32-bit fixed point.
struct SurfacePoint {
    UnitValue32 x;
    UnitValue32 y;

    constexpr SurfacePoint() = default;
    constexpr SurfacePoint(UnitValue32 x, UnitValue32 y) : x(x), y(y) {}
    // From unit fractions; throws valueOutOfRange "x" (tested first) or "y".
    SurfacePoint(double x, double y);

    // The point after turning the surface clockwise by the given quarter turns.
    SurfacePoint rotated(QuarterTurn turn) const;

    bool operator==(const SurfacePoint&) const = default;
};

// A rectangle of display pixels, inside the largest pixel extent: x, y >= 0, sides 1...32768,
// and x + width, y + height <= 32768.
class PixelRect {
public:
    // Throws valueOutOfRange "pixelRect".
    PixelRect(int32_t x, int32_t y, int32_t width, int32_t height);

    int32_t x() const { return x_; }
    int32_t y() const { return y_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    bool operator==(const PixelRect&) const = default;

private:
    int32_t x_;
    int32_t y_;
    int32_t width_;
    int32_t height_;
};

// The rectangle of unit space that lands on the mapped pixel region, in UnitValue32 raw units.
// Every area built by a mapping has x0 < x1 and y0 < y1.
struct ActiveArea {
    uint32_t x0 = 0;
    uint32_t x1 = unitMax;
    uint32_t y0 = 0;
    uint32_t y1 = unitMax;

    bool operator==(const ActiveArea&) const = default;
};

// Where a surface point landed: display pixels and global desktop points.
struct MappedPoint {
    int32_t pixelX = 0;
    int32_t pixelY = 0;
    bool insideActiveArea = false;
    double globalX = 0;
    double globalY = 0;

    bool operator==(const MappedPoint&) const = default;
};

// a / b of the unit range: a * 4294967295 / b rounded to nearest (halves up), and at least 1.
// Requires 0 < b and a < b.
uint32_t unitFraction(uint64_t a, uint64_t b);

}  // namespace vellox::protocol

template <> struct std::hash<vellox::protocol::SurfacePoint> {
    std::size_t operator()(const vellox::protocol::SurfacePoint& p) const noexcept {
        return std::hash<uint64_t>{}((uint64_t{p.x.raw} << 32) | p.y.raw);
    }
};
