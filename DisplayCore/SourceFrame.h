#pragma once

#include <cmath>

namespace vellox::display {

// A rectangle in points of the global screen space: a display's or a window's bounds.
struct SourceFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool isFinite() const {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) &&
               std::isfinite(height);
    }
    // Finite and at least one point each way.
    bool isUsable() const { return isFinite() && width >= 1 && height >= 1; }

    bool operator==(const SourceFrame&) const = default;
};

}  // namespace vellox::display
