#pragma once

#include "VelloxCompanionCore/CompanionPreferences.h"

#include <cstdint>

namespace vellox::companion {

// An sRGB colour as the windows name it: 8-bit channels and an opacity from 0 to 1.
struct Rgba {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    double alpha = 1;

    bool operator==(const Rgba&) const = default;
};

constexpr Rgba white(double alpha) { return Rgba{255, 255, 255, alpha}; }

// The fixed dark palette of every window and the menu panel. Several entries share a value but
// play separate roles; keep them apart so one role can change alone.
namespace MacPalette {

inline constexpr Rgba text{243, 243, 245};
inline constexpr Rgba secondaryText{142, 142, 150};
inline constexpr Rgba tertiaryText{91, 91, 98};
inline constexpr Rgba alert{255, 69, 58};
inline constexpr Rgba bright{245, 245, 247};
inline constexpr Rgba onBright{11, 11, 12};
inline constexpr Rgba primaryButtonFill{245, 245, 247};
inline constexpr Rgba primaryButtonText{11, 11, 12};
inline constexpr Rgba segmentText = white(0.72);
inline constexpr Rgba statusCapsule = white(0.07);
inline constexpr Rgba graphInk{142, 142, 150};
inline constexpr Rgba guideText{201, 201, 207};
inline constexpr Rgba brandCircle{7, 7, 7};
inline constexpr Rgba previewBackground{10, 10, 12};
inline constexpr Rgba hairline = white(0.07);
inline constexpr Rgba barTrack = white(0.16);
inline constexpr Rgba solidBackdrop{11, 11, 12};
inline constexpr Rgba glassTint{22, 22, 26, 0.72};
inline constexpr Rgba softText{201, 201, 207};

}  // namespace MacPalette

// The one rule behind every fill that follows the glass style: in `solid` the opaque grey
// (a, a, b), given as fractions of 255; in `liquid` white at opacity c.
Rgba glassAwareFill(MenuGlass glass, double a, double b, double c);

// Raised controls: switches, buttons, dropdowns, fields, icon buttons; a code on a tile.
Rgba raisedFill(MenuGlass glass);
// Inset wells: a plain tile, the stats strip, a code off a tile.
Rgba insetFill(MenuGlass glass);
// A lifted tile.
Rgba liftedFill(MenuGlass glass);
// Controls at rest and under the pointer.
Rgba restingControlFill(MenuGlass glass);
Rgba hoveredControlFill(MenuGlass glass);

}  // namespace vellox::companion
