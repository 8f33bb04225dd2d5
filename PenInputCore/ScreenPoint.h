#pragma once

namespace vellox::probe {

// A position in global display coordinates, in points (origin at the main display's top-left
// corner, y down).
struct ScreenPoint {
    double x = 0;
    double y = 0;

    bool operator==(const ScreenPoint&) const = default;
};

}  // namespace vellox::probe
