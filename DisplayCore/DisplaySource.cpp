/*
 * Maps sources to and from their wire kind and id, and gives the video sizes for each quality.
 */
#include "DisplayCore/DisplaySource.h"

namespace vellox::display {

// The id must agree with the kind, so each source has one wire form: (1, 7) is display 7, while
// (1, 0) and (0, 7) give nothing.
std::optional<DisplaySource> DisplaySource::make(uint8_t kind, uint32_t id) {
    switch (kind) {
    case 0: return id == 0 ? std::optional(mainDisplay()) : std::nullopt;
    case 1: return id != 0 ? std::optional(display(id)) : std::nullopt;
    case 2: return id != 0 ? std::optional(window(id)) : std::nullopt;
    case 3: return id == 0 ? std::optional(virtualDisplay()) : std::nullopt;
    default: return std::nullopt;
    }
}

uint8_t DisplaySource::kind() const {
    switch (case_) {
    case Case::mainDisplay: return 0;
    case Case::display: return 1;
    case Case::window: return 2;
    case Case::virtualDisplay: return 3;
    }
    return 0;
}

PixelSize largestSize(DisplayQuality quality) {
    return quality == DisplayQuality::sharp ? PixelSize{2560, 1440} : PixelSize{1920, 1080};
}

// The first tier equals largestSize for the same quality; change the two together.
std::vector<PixelSize> resolutionTiers(DisplayQuality quality) {
    if (quality == DisplayQuality::sharp)
        return {{2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}};
    return {{1920, 1080}, {1600, 900}, {1280, 720}};
}

}  // namespace vellox::display
