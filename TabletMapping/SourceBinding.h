#pragma once

#include "TabletMapping/DisplayViewport.h"

#include <cstdint>
#include <optional>

namespace vellox::mapping {

struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(const PixelPoint&) const = default;
};

// From unit points of a streamed source to the Mac's desktop and to video pixels.
namespace SourceMapping {

// The desktop point, held one point inside the right and bottom edges; a non-finite coordinate
// gives the frame's origin on that axis.
MapPoint point(MapPoint unit, const VideoSource& in);

// The pixel under the unit point, held within the picture; a non-finite coordinate gives 0.
PixelPoint pixel(MapPoint unit, const VideoSource& in);

}  // namespace SourceMapping

// The receiving side's record of which source is streamed: unit points drawn on an older stream
// (another generation) are not mapped.
struct SourceBinding {
    std::optional<VideoSource> source;

    // True when a bound source is replaced by nothing or by another stream (id or generation);
    // false on the first binding. The new value is stored in every case.
    bool bind(const std::optional<VideoSource>& next);

    // The desktop point of (x, y) on the bound source; nothing unless a source is bound with that
    // generation and both coordinates are finite.
    std::optional<MapPoint> point(uint32_t generation, double x, double y) const;

    bool operator==(const SourceBinding&) const = default;
};

}  // namespace vellox::mapping
