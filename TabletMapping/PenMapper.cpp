/*
 * Places pen samples on the screen, either by stretching the surface over an area or by moving a
 * cursor by the pen's motion. mapRelative() picks the path from the settings' mode: the absolute
 * path keeps no state, while the mouse path scales the unit point to surface points and hands it
 * to the tracker, which remembers cursor, anchor and times. Settings changes that arrive while the
 * pen is busy are staged until applyPending(), and a real change drops the anchor.
 */
#include "TabletMapping/PenMapper.h"

#include <algorithm>
#include <cmath>

namespace vellox::mapping {

namespace {

double unitWithin(double value, double origin, double extent) {
    if (!std::isfinite(value)) return 0;
    double u = (value - origin) / extent;
    // A zero extent gives an infinite or NaN quotient, which becomes 0 here because clamp would
    // let NaN through.
    if (!std::isfinite(u)) return 0;
    return std::clamp(u, 0.0, 1.0);
}

}  // namespace

MapPoint RelativeTracker::step(bool touching, uint64_t now, const PointerProvider& pointer,
                               double x, double y, const MapRect& area, double gain,
                               bool accelerates) {
    // A bad sample returns the held position and leaves the tracker untouched, so the next good
    // one is measured from the last good anchor.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return area.clamp(cursor.value_or(area.centre()));
    }
    const MapPoint sample{x, y};

    if (startsFromPointer()) {
        // First sample, or after clearAnchor: start where the system pointer is, so the pointer
        // never jumps to the pen's position.
        std::optional<MapPoint> start = pointer ? pointer() : std::nullopt;
        MapPoint result = area.clamp(start.value_or(cursor.value_or(area.centre())));
        cursor = result;
        anchor = sample;
        anchorTouching = touching;
        lastSampleNanos = now;
        lastMoveNanos = now;
        return result;
    }

    const double dx = x - anchor->x;
    const double dy = y - anchor->y;
    const double distance = std::sqrt(dx * dx + dy * dy);

    // Later-than is tested before subtracting, so a clock that stands still never wraps.
    if (lastMoveNanos < now && !anchorTouching && now - lastMoveNanos > reanchorPauseNanos &&
        distance >= reanchorDistance) {
        // The anchor moves to the new sample but the cursor stays put, so the jump itself is not
        // drawn as motion.
        MapPoint result = area.clamp(*cursor);
        cursor = result;
        anchor = sample;
        anchorTouching = touching;
        lastSampleNanos = now;
        lastMoveNanos = now;
        return result;
    }

    double g = MouseGain::clamp(gain);
    if (accelerates) {
        // Samples 4 ms or less apart, or with a clock that went back, count as 4 ms apart, so a
        // tiny interval cannot inflate the speed.
        double seconds = 0.004;
        if (!(now < lastSampleNanos) && now - lastSampleNanos > shortestIntervalNanos) {
            seconds = static_cast<double>(now - lastSampleNanos) / 1e9;
        }
        const double speed = distance / seconds;
        if (std::isfinite(speed) && speed > boostThresholdSpeed) {
            const double t = std::min(
                (speed - boostThresholdSpeed) / (fullBoostSpeed - boostThresholdSpeed), 1.0);
            // A smooth ramp from 1 to largestBoost: at 825 points per second t is 0.5, the ramp is
            // 0.5 and the gain is multiplied by 1.25.
            g *= 1 + (largestBoost - 1) * t * t * (3 - 2 * t);
        }
    }

    // The clamped point becomes the cursor, so motion beyond an edge is not stored up and turning
    // back moves the cursor at once.
    MapPoint result = area.clamp({cursor->x + dx * g, cursor->y + dy * g});
    cursor = result;
    anchor = sample;
    anchorTouching = touching;
    lastSampleNanos = now;
    // A resting pen updates the anchor and sample time but not this one, so the pause tested above
    // keeps growing.
    if (dx * dx + dy * dy > 0) lastMoveNanos = now;
    return result;
}

bool PenMapper::setSettings(const MappingSettings& newSettings, bool penBusy) {
    if (penBusy) {
        if (newSettings == settings) {
            pending.reset();
        } else {
            pending = newSettings;
        }
        return false;
    }
    pending.reset();
    // Sending equal settings again keeps the anchor, so pointer motion carries on without a
    // restart.
    if (newSettings != settings) {
        settings = newSettings;
        clearAnchor();
    }
    return true;
}

bool PenMapper::applyPending() {
    if (!pending) return false;
    MappingSettings staged = std::move(*pending);
    pending.reset();
    if (staged != settings) {
        settings = std::move(staged);
        clearAnchor();
    }
    return true;
}

const MappingSettings& PenMapper::effectiveSettings() const {
    return pending ? *pending : settings;
}

void PenMapper::clearAnchor() {
    relative.anchor.reset();
    relative.anchorTouching = false;
}

MapRect PenMapper::area() const {
    return settings.region.placed(settings.bounds.value_or(display));
}

MapPoint PenMapper::map(double x, double y) const {
    const MapRect a = area();
    // Before the first mouse-mode sample there is no cursor, and the absolute mapping stands in.
    if (settings.mode == MappingMode::mouse && relative.cursor) return a.clamp(*relative.cursor);
    return mapAbsolute(settings.surface, x, y, a);
}

MapPoint PenMapper::mapRelative(bool touching, uint64_t now, const PointerProvider& pointer,
                                double x, double y) {
    const MapRect a = area();
    if (settings.mode == MappingMode::screen) return mapAbsolute(settings.surface, x, y, a);
    // The tracker's distances and speeds are in surface points, so unit values are scaled first:
    // 0.1 across the assumed surface is 121 points.
    const MapSize surface = settings.surface.value_or(RelativeTracker::assumedSurface);
    return relative.step(touching, now, pointer, x * surface.width, y * surface.height, a,
                         settings.gain(), settings.accelerates);
}

MapPoint PenMapper::mapAbsolute(std::optional<MapSize> surface, double x, double y,
                                const MapRect& area) const {
    // With shape keeping, the centred band of the surface spans the whole area and the parts
    // outside it pin to the area's edge.
    const UnitRegion fit =
        settings.keepsShape && surface ? AspectFit::fit(*surface, area.size()) : UnitRegion::whole;
    // With a fit starting at 0.1 and 0.8 wide, x = 0.5 gives 0.5, while x = 0.05 falls outside and
    // gives 0.
    const double u = unitWithin(x, fit.x, fit.width);
    const double v = unitWithin(y, fit.y, fit.height);
    return area.clamp({area.x + area.width * u, area.y + area.height * v});
}

}  // namespace vellox::mapping
