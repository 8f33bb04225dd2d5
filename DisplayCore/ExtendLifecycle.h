#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "DisplayCore/DisplayHostCore.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// The virtual display that extends the desktop onto the iPad: size in points (landscape) and
// whether it has 2 pixels per point.
struct VirtualDisplaySpec {
    PixelSize points;
    bool hiDPI = false;
    bool operator==(const VirtualDisplaySpec&) const = default;
};

// One mode of a display as the system lists it.
struct DisplayModeInfo {
    int64_t width = 0;  // points
    int64_t height = 0;
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
    bool operator==(const DisplayModeInfo&) const = default;
};

// Sizing the virtual display and telling when it is no longer needed.
namespace ExtendLifecycle {

inline constexpr int64_t minPixelSide = 1280;
inline constexpr int64_t maxPixelSide = 4097;
inline constexpr int64_t refreshRate = 60;
inline constexpr double pixelsPerInch = 264;

// Nothing unless both pixel sides lie in 1,280...4,097; points are each side halved and made even.
std::optional<VirtualDisplaySpec> virtualSize(PixelSize iPadPixels, bool hiDPI);
// Only a start request for the virtual display asks for one.
std::optional<VirtualDisplaySpec> spec(const DisplayRequest& request);
constexpr int64_t scale(bool hiDPI) {
    return hiDPI ? 2 : 1;
}
std::optional<std::size_t> modeIndex(std::span<const DisplayModeInfo> modes, PixelSize points,
                                     bool hiDPI);
// Width and height in millimetres.
std::pair<double, double> physicalSize(PixelSize points);

// True when the effects stop an Extend session and start none (a restart keeps the display).
template <typename Endpoint, typename Hash>
bool endsExtend(const typename DisplayHostCore<Endpoint, Hash>::Effects& effects) {
    using Host = DisplayHostCore<Endpoint, Hash>;
    auto isVirtual = [](const typename Host::Session& s) {
        return s.source.which() == DisplaySource::Case::virtualDisplay;
    };
    bool stops = false, starts = false;
    for (const auto& effect : effects) {
        if (auto stop = std::get_if<typename Host::Stop>(&effect))
            stops = stops || isVirtual(stop->session);
        else if (auto start = std::get_if<typename Host::Start>(&effect))
            starts = starts || isVirtual(start->session);
    }
    return stops && !starts;
}

}  // namespace ExtendLifecycle

}  // namespace vellox::display
