#pragma once

#include "CompanionUI/Presentation/DeskLayout.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <cstdint>
#include <optional>

// The numbers of the small link picture on the iPad page: the desk computer with an iPad lying in
// front of it, the cable drawn for a USB link, a Wi-Fi mark for a Wi-Fi link, and rings pulsing
// out of the iPad's port while no link is up. Everything is drawn in a 520 x 170 design space
// fitted into the view.
namespace vellox::companion::LinkArt {

inline constexpr double sceneWidth = 520;
inline constexpr double sceneHeight = 170;
// The band of the design space the desk is fitted into, its side margin and fill.
inline constexpr double bandTop = 6;
inline constexpr double bandBottom = 166;
inline constexpr double margin = 12;
inline constexpr double fill = 0.76;

// The instant a still picture shows.
inline constexpr double stillTime = 0.9;
// The animated picture redraws at most this often.
inline constexpr double frameInterval = 1.0 / 30;

// Seconds between 1970-01-01 and 2001-01-01, 00:00 UTC: the rings' clock counts from 2001.
inline constexpr double referenceDateUnixSeconds = 978307200;

// The desk laid out in the design space; the same for every frame.
const RetroScene& scene();

// The picture moves only with no link to show, not asked to stand still, and motion allowed.
bool animates(std::optional<receiver::ReceiverRoute> route, bool still, bool reduceMotion);

// The time the rings are drawn at: the still instant, or the wall clock's seconds since 2001.
double sceneTime(std::optional<receiver::ReceiverRoute> route, bool still, bool reduceMotion,
                 double unixSeconds);

// Scale s and offset that centre the design space in a view, keeping its proportions.
struct Fit {
    double dx = 0, dy = 0, scale = 1;
    bool operator==(const Fit&) const = default;
};
Fit fitScene(double width, double height);

// One ring out of the iPad's port at time t: three rings (k = 0, 1, 2) start 0.8 s apart on a
// 2.4 s cycle, grow for 1.68 s, then rest at full size and zero opacity.
struct Ring {
    double phase = 0;    // 0...1 in its cycle
    double radius = 0;   // in design units
    double opacity = 0;  // of white
    bool operator==(const Ring&) const = default;
};
Ring ring(int k, double t, double ipadWidth);

// The screen's dimming and whether it is lit: an asleep computer without a link.
inline double screenDim(bool hasRoute) {
    return hasRoute ? 0 : 0.45;
}

}  // namespace vellox::companion::LinkArt
