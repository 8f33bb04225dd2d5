#pragma once

#include "TabletMapping/DisplayViewport.h"
#include "TabletMapping/NeutralGate.h"

#include <cstdint>
#include <optional>

namespace vellox::mapping {

// A touch on Display mode's picture, as a point of the streamed source and the generation of the
// stream it was drawn on.
struct DisplayPenHit {
    ViewportHit hit;
    uint32_t generation = 0;

    bool operator==(const DisplayPenHit&) const = default;
};

// The iPad's side of drawing on the streamed picture: keeps the source, layout, screen scale and
// viewport settings and rebuilds the viewport whenever one changes. New viewport settings wait
// while the pen touches, so a stroke is never split across two placements.
class DisplayPenMapper {
public:
    // Lays the source out once; the requested focus is kept as given until the first change.
    DisplayPenMapper(const VideoSource& source, MapRect layout, double screenScale,
                     const ViewportSettings& settings);

    const VideoSource& source() const { return source_; }
    MapRect layout() const { return layout_; }
    double screenScale() const { return screenScale_; }
    const NeutralGate<ViewportSettings>& settings() const { return settings_; }
    // Absent when the inputs admit no picture.
    const std::optional<DisplayViewport>& viewport() const { return viewport_; }

    // True when the settings took effect at once; while busy (the pen is down) they wait for
    // settle().
    bool update(const ViewportSettings& settings, bool busy);
    // Called when the pen lifts: applies settings that waited.
    void settle();
    void update(const VideoSource& source);
    void update(MapRect layout, double screenScale);

    // Nothing when there is no picture to hit.
    std::optional<DisplayPenHit> hit(MapPoint point) const;

    bool operator==(const DisplayPenMapper&) const = default;

private:
    void relayout();

    VideoSource source_;
    MapRect layout_;
    double screenScale_;
    NeutralGate<ViewportSettings> settings_;
    std::optional<DisplayViewport> viewport_;
};

}  // namespace vellox::mapping
