#pragma once

#include <cstdint>
#include <optional>

#include "DisplayCore/SourceFrame.h"

namespace vellox::display {

// A pointer position in screen points.
struct ScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

namespace PointerChange {

inline constexpr double margin = 32;

// Whether a pointer move shows in the captured area (grown by the margin, edges included); with
// no area any move counts.
bool touches(std::optional<ScreenPoint> oldPosition, std::optional<ScreenPoint> newPosition,
             std::optional<SourceFrame> area);

}  // namespace PointerChange

// Whether a captured frame brings a new picture.
enum class CaptureChange : uint8_t { changed, unchanged, none };

// A picture handed on to the encoder, marked with whether it changed.
template <typename Image> struct MarkedFrame {
    Image image;
    bool changed = false;
    bool operator==(const MarkedFrame&) const = default;
};

namespace CaptureChanges {

// status is the capture's frame status (complete 0, idle 1, anything else a blank or stopped
// frame); dirtyRects the number of changed rectangles when known.
CaptureChange classify(std::optional<int64_t> status, std::optional<int64_t> dirtyRects,
                       bool pointerMoved);

// What to hand on: the latest image when it changed; for an unchanged frame the latest image or,
// failing that, the last one; nothing otherwise.
template <typename Image>
std::optional<MarkedFrame<Image>> frameToSend(CaptureChange change,
                                              const std::optional<Image>& latest,
                                              const std::optional<Image>& last) {
    switch (change) {
    case CaptureChange::changed:
        if (!latest) return std::nullopt;
        return MarkedFrame<Image>{*latest, true};
    case CaptureChange::unchanged:
        if (latest) return MarkedFrame<Image>{*latest, false};
        if (last) return MarkedFrame<Image>{*last, false};
        return std::nullopt;
    case CaptureChange::none: return std::nullopt;
    }
    return std::nullopt;
}

// The image to remember as last: the one just handed on when it changed, else the previous one.
template <typename Image>
std::optional<Image> keepLatest(const std::optional<MarkedFrame<Image>>& sent,
                                const std::optional<Image>& last) {
    if (sent && sent->changed) return sent->image;
    return last;
}

}  // namespace CaptureChanges

}  // namespace vellox::display
