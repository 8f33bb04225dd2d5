/*
 * Sizes the virtual display from a start request's pixel size, finds the matching mode in the
 * display's list, and works out the physical size that goes with it.
 */
#include "DisplayCore/ExtendLifecycle.h"

#include <algorithm>

namespace vellox::display {

std::optional<VirtualDisplaySpec> ExtendLifecycle::virtualSize(PixelSize iPadPixels, bool hiDPI) {
    // Sorting the sides makes the result landscape however the iPad is held: 2048 x 2732 gives
    // 1366 x 1024 points.
    const int64_t longSide = std::max(iPadPixels.width, iPadPixels.height);
    const int64_t shortSide = std::min(iPadPixels.width, iPadPixels.height);
    auto inRange = [](int64_t side) { return side >= minPixelSide && side <= maxPixelSide; };
    if (!inRange(longSide) || !inRange(shortSide)) return std::nullopt;
    // Integer division in steps rounds down to an even number: 1290 gives 645, then 322, then 644.
    auto points = [](int64_t side) { return side / 2 / 2 * 2; };
    return VirtualDisplaySpec{{points(longSide), points(shortSide)}, hiDPI};
}

std::optional<VirtualDisplaySpec> ExtendLifecycle::spec(const DisplayRequest& request) {
    if (request.op() != DisplayRequest::Op::start ||
        request.source().which() != DisplaySource::Case::virtualDisplay)
        return std::nullopt;
    return virtualSize(request.maxSize(), request.hiDPI());
}

std::optional<std::size_t> ExtendLifecycle::modeIndex(std::span<const DisplayModeInfo> modes,
                                                      PixelSize points, bool hiDPI) {
    const int64_t s = scale(hiDPI);
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const auto& m = modes[i];
        // Points alone are not enough, since modes of equal points can differ in pixels: 1366 x
        // 1024 with hiDPI needs 2732 x 2048 pixels. The first match wins.
        if (m.width == points.width && m.height == points.height &&
            m.pixelWidth == points.width * s && m.pixelHeight == points.height * s)
            return i;
    }
    return std::nullopt;
}

std::pair<double, double> ExtendLifecycle::physicalSize(PixelSize points) {
    auto millimetres = [](int64_t side) {
        // Points are half the iPad's pixels whatever hiDPI says, hence the fixed 2: 1366 points
        // are 2732 pixels, about 262.9 mm.
        return static_cast<double>(side) * 2 / pixelsPerInch * 25.4;
    };
    return {millimetres(points.width), millimetres(points.height)};
}

}  // namespace vellox::display
