#pragma once

#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace vellox::mapping {

// Asks for the system pointer's current position; nothing when it cannot be read.
using PointerProvider = std::function<std::optional<MapPoint>()>;

// Mouse mode's memory between samples.
struct RelativeTracker {
    std::optional<MapPoint> cursor;  // the last output position, screen points
    std::optional<MapPoint> anchor;  // the last accepted sample, surface points
    bool anchorTouching = false;     // the pen touched at the anchor sample
    uint64_t lastSampleNanos = 0;
    uint64_t lastMoveNanos = 0;  // the last sample that moved

    // Surface size assumed before the iPad reports one.
    static constexpr MapSize assumedSurface{1210, 834};
    // A hovering pen that comes back after this pause, this far away, is lifted-mouse motion.
    static constexpr uint64_t reanchorPauseNanos = 49'999'999;  // exceeded: at least 50 ms
    static constexpr double reanchorDistance = 64;
    static constexpr uint64_t shortestIntervalNanos = 4'000'000;
    static constexpr double boostThresholdSpeed = 150;  // surface points per second
    static constexpr double fullBoostSpeed = 1500;
    static constexpr double largestBoost = 1.5;

    // One mouse-mode step for a sample at surface point (x, y), clamped into the area. The
    // pointer is read only when the tracker has no anchor or no cursor.
    MapPoint step(bool touching, uint64_t now, const PointerProvider& pointer, double x, double y,
                  const MapRect& area, double gain, bool accelerates);
    // Whether the next step starts from the system pointer.
    bool startsFromPointer() const { return !anchor || !cursor; }

    bool operator==(const RelativeTracker&) const = default;
};

// Turns the unit surface point of a pen sample into a screen point, absolutely (screen mode) or
// as relative pointer motion (mouse mode). New settings wait while the pen touches so that a
// stroke never jumps. A plain value; the caller passes the monotonic time in nanoseconds.
struct PenMapper {
    MapRect display;  // the owning pen output's display rectangle
    MappingSettings settings;
    std::optional<MappingSettings> pending;  // staged until the pen is out of contact
    RelativeTracker relative;

    PenMapper(MapRect display, MappingSettings settings)
        : display(display), settings(std::move(settings)) {}

    // True when the settings are in force now; false when staged because the pen is busy. A
    // change and its undo while busy cancel out.
    bool setSettings(const MappingSettings& newSettings, bool penBusy);
    // True when something was staged, whether or not it differed.
    bool applyPending();
    const MappingSettings& effectiveSettings() const;
    // The next mouse-mode sample starts from the system pointer again; the cursor stays.
    void clearAnchor();

    // The area the surface covers: the settings' region of their bounds, else of the display.
    MapRect area() const;

    // Where a sample would land, changing nothing: in mouse mode the cursor stays put.
    MapPoint map(double x, double y) const;
    // Whether the next sample's point is found from where the system pointer is (mouse mode, at a
    // stroke's start).
    bool startsFromPointer() const {
        return settings.mode != MappingMode::screen && relative.startsFromPointer();
    }
    // The pen sample's point; in mouse mode this advances the tracker.
    MapPoint mapRelative(bool touching, uint64_t now, const PointerProvider& pointer, double x,
                         double y);
    // Screen mode: the unit point on the area, keeping the surface's shape when asked to.
    MapPoint mapAbsolute(std::optional<MapSize> surface, double x, double y,
                         const MapRect& area) const;

    bool operator==(const PenMapper&) const = default;
};

}  // namespace vellox::mapping
