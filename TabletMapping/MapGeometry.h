#pragma once

#include <optional>

// Plain geometry for placing the iPad surface on Mac screens. Screen values are Core Graphics
// global display points (origin at the main display's top-left corner, y down); unit values run
// 0...1 across the iPad surface from its top-left corner. Nothing here throws.
namespace vellox::mapping {

struct MapPoint {
    double x = 0;
    double y = 0;

    bool isFinite() const;

    bool operator==(const MapPoint&) const = default;
};

struct MapSize {
    double width = 0;
    double height = 0;

    // The size when both sides are finite and greater than 0.
    static std::optional<MapSize> checked(double width, double height);

    double aspect() const { return width / height; }

    bool operator==(const MapSize&) const = default;
};

struct UnitRegion;

struct MapRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The fallback wherever no valid display rectangle is known.
    static const MapRect unit;

    // The rectangle when all four numbers are finite and both sides greater than 0.
    static std::optional<MapRect> checked(double x, double y, double width, double height);

    MapPoint centre() const;
    MapSize size() const { return {width, height}; }
    MapPoint point(MapPoint unit) const;

    // Holds the point within origin ... origin + size - 1 on each axis (the last whole point
    // inside); a non-finite coordinate, or a side shorter than 1, gives the origin on that axis.
    MapPoint clamp(MapPoint point) const;

    // The centred part of this rectangle with the target's shape, or this rectangle when that
    // part would not be a proper rectangle.
    MapRect fitted(MapSize target) const;

    bool operator==(const MapRect&) const = default;
};

// A sub-rectangle of the unit square.
struct UnitRegion {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;

    static const UnitRegion whole;
    static constexpr double minimumSide = 0.05;

    // A region of at least minimumSide per side inside the unit square, allowing for edges
    // computed in floating point; the stored sides never reach past the square.
    static std::optional<UnitRegion> checked(double x, double y, double width, double height);

    MapRect placed(const MapRect& rect) const;

    bool operator==(const UnitRegion&) const = default;
};

inline constexpr MapRect MapRect::unit{0, 0, 1, 1};
inline constexpr UnitRegion UnitRegion::whole{0, 0, 1, 1};

// The relative-mode gain.
namespace MouseGain {
inline constexpr double minimum = 0.25;
inline constexpr double maximum = 3;
inline constexpr double standard = 1.0;

// Non-finite becomes 1; otherwise held within minimum ... maximum.
double clamp(double gain);
}  // namespace MouseGain

namespace AspectFit {
// The centred part of the source (in unit coordinates) whose shape matches the target; the whole
// square when either size is degenerate.
UnitRegion fit(MapSize source, MapSize target);
}  // namespace AspectFit

}  // namespace vellox::mapping
