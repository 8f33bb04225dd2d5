/*
 * Computes the numbers for drawing the link picture: sceneTime picks the clock value that ring
 * takes as t, and fitScene gives the scale and offset into the view. The only state kept is the
 * desk layout, built on the first call to scene.
 */
#include "CompanionUI/Presentation/LinkArt.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion::LinkArt {

const RetroScene& scene() {
    static const RetroScene laidOut =
        layoutRetroScene(RetroDesk::shared(), sceneWidth, bandTop, bandBottom, margin, fill);
    return laidOut;
}

bool animates(std::optional<receiver::ReceiverRoute> route, bool still, bool reduceMotion) {
    return !route && !still && !reduceMotion;
}

double sceneTime(std::optional<receiver::ReceiverRoute> route, bool still, bool reduceMotion,
                 double unixSeconds) {
    if (!animates(route, still, reduceMotion)) return stillTime;
    return unixSeconds - referenceDateUnixSeconds;
}

Fit fitScene(double width, double height) {
    const double s = std::min(height / sceneHeight, width / sceneWidth);
    return {(width - sceneWidth * s) / 2, (height - sceneHeight * s) / 2, s};
}

Ring ring(int k, double t, double ipadWidth) {
    constexpr double cycle = 2.4, stagger = 0.8, growth = 0.7;
    // For t = 0.9 and k = 2 the quotient is -0.7 / 2.4, about -0.29. fmod keeps that sign, so 1 is
    // added to give phase 0.71, just past the growth share, where the opacity is 0.
    double p = std::fmod((t - stagger * k) / cycle, 1.0);
    if (p < 0) p += 1;
    const double e = std::min(p / growth, 1.0);
    const double eased = 1 - (1 - e) * (1 - e);
    return {p, std::max(0.07 * ipadWidth, 4.0) * (0.6 + 1.6 * eased), 0.45 * (1 - eased)};
}

}  // namespace vellox::companion::LinkArt
