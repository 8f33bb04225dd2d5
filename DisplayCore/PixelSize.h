#pragma once

#include <cstdint>
#include <string>

namespace vellox::display {

// A size in pixels (or, where a caller says so, in points). Signed so that differences and
// scaled values never wrap.
struct PixelSize {
    int64_t width = 0;
    int64_t height = 0;

    // "<width>x<height>", for example "1920x1080".
    std::string description() const { return std::to_string(width) + "x" + std::to_string(height); }

    bool operator==(const PixelSize&) const = default;
};

}  // namespace vellox::display
