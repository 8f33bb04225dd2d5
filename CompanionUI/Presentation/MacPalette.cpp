/*
 * Resolves the glass style into concrete colours: the named fills hand a grey pair and a white
 * opacity to glassAwareFill, which uses one and ignores the other.
 */
#include "CompanionUI/Presentation/MacPalette.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace {

uint8_t channel(double fraction) {
    // Clamping first keeps the cast within 0 to 255, and rounding brings 35 / 255.0 back to
    // exactly 35 where truncation could lose one.
    return static_cast<uint8_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255.0));
}

}  // namespace

Rgba glassAwareFill(MenuGlass glass, double a, double b, double c) {
    if (glass == MenuGlass::solid) return Rgba{channel(a), channel(a), channel(b), 1.0};
    return white(c);
}

Rgba raisedFill(MenuGlass glass) { return glassAwareFill(glass, 35 / 255.0, 38 / 255.0, 0.10); }
Rgba insetFill(MenuGlass glass) { return glassAwareFill(glass, 22 / 255.0, 24 / 255.0, 0.075); }
Rgba liftedFill(MenuGlass glass) { return glassAwareFill(glass, 30 / 255.0, 33 / 255.0, 0.13); }
Rgba restingControlFill(MenuGlass glass) { return raisedFill(glass); }
Rgba hoveredControlFill(MenuGlass glass) {
    return glassAwareFill(glass, 44 / 255.0, 49 / 255.0, 0.14);
}

}  // namespace vellox::companion
