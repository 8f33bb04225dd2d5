/*
 * Computes the geometry, colours and wording of the miniature settings window from a loop phase
 * and a kind of control. Positions build on each other: rowTop feeds controlCentre, which feeds
 * pressPoint, which gives pointer its destination. The switch amount goes through clampedOn before
 * it becomes a knob offset or the amounts of the three rows. Nothing is kept between calls, so the
 * same phase gives the same picture.
 */
#include "CompanionUI/Presentation/SettingsPicture.h"

#include "VelloxCompanionCore/PermissionCopy.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion::SettingsPicture {

namespace {

constexpr Rgba black(double alpha) {
    return Rgba{0, 0, 0, alpha};
}

constexpr Rgba withAlpha(Rgba colour, double alpha) {
    colour.alpha = alpha;
    return colour;
}

// The pointer's centre when it rests below the list.
constexpr Pointer restPlace{125.5, 142.5, 1, 1};
// Applied about the tip, so a pressed arrow shrinks without its tip leaving the control.
constexpr double pressScale = 0.88;

}  // namespace

// Chevron and detail are the title colour at half opacity and the highlight is a faint accent, so
// changing title or accent changes them too. Separators and placeholders are translucent white on
// dark and black on light.
Colours colours(bool dark) {
    if (dark) {
        const Rgba title{242, 242, 245};
        const Rgba accent{10, 132, 255};
        return Colours{.window = {35, 35, 37},
                       .border = white(0.1),
                       .card = {46, 46, 49},
                       .title = title,
                       .chevron = withAlpha(title, 0.5),
                       .placeholder = white(0.16),
                       .separator = white(0.08),
                       .accent = accent,
                       .trackOff = {72, 72, 76},
                       .detail = withAlpha(title, 0.5),
                       .highlight = withAlpha(accent, 0.18)};
    }
    const Rgba title{29, 29, 31};
    const Rgba accent{0, 122, 255};
    return Colours{.window = {236, 236, 238},
                   .border = black(0.1),
                   .card = {255, 255, 255},
                   .title = title,
                   .chevron = withAlpha(title, 0.5),
                   .placeholder = black(0.12),
                   .separator = black(0.07),
                   .accent = accent,
                   .trackOff = {220, 220, 224},
                   .detail = withAlpha(title, 0.5),
                   .highlight = withAlpha(accent, 0.1)};
}

// A switch or choice is pressed at (211, 89). For a button, 234 - 10 is its right end at 224 and
// its title stops at 216, so x = 221 falls in the free room after the title, and y is 92.5.
Point pressPoint(Control control) {
    const Point centre = controlCentre(1);
    if (control != Control::button) return Point{centre.x, centre.y - 0.5};
    // The button's right end, just below its middle.
    return Point{cardRight - 10 - buttonTitleRoom + 5, centre.y + 3};
}

Pointer pointer(const Phase& phase, Control control) {
    const Point press = pressPoint(control);
    // Pointer holds the centre of the frame while the press point is where the tip goes, hence
    // half a frame is added each way: (211, 89) becomes (216.5, 97.5).
    const Pointer onSwitch{press.x + pointerWidth / 2, press.y + pointerHeight / 2, 1, 1};
    using Kind = Phase::Kind;
    switch (phase.kind) {
    case Kind::rest: return restPlace;
    // A straight line from the resting place to the control. Halfway to a switch the centre is at
    // (171, 120). Progress is not clamped here, so it has to arrive within 0 to 1.
    case Kind::approach: {
        const double p = phase.progress;
        return Pointer{restPlace.x + (onSwitch.x - restPlace.x) * p,
                       restPlace.y + (onSwitch.y - restPlace.y) * p, 1, 1};
    }
    case Kind::press: return Pointer{onSwitch.x, onSwitch.y, pressScale, 1};
    case Kind::slide:
    case Kind::on: return onSwitch;
    // Fades out in place; the move back to the resting place comes with the rest phase, once the
    // arrow is invisible.
    case Kind::reset: return Pointer{onSwitch.x, onSwitch.y, 1, 1 - phase.progress};
    }
    return restPlace;
}

// Scale plays no part, since scaling about the tip leaves it where it is.
Point pointerTip(const Pointer& pointer) {
    return Point{pointer.x - pointerWidth / 2, pointer.y - pointerHeight / 2};
}

double switchAmount(const Phase& phase) {
    return AccessibilityHowToTimeline::switchOn(phase);
}

double clampedOn(double on) {
    // NaN would pass through std::clamp, so it is caught first. Either infinity also reads as off.
    if (!std::isfinite(on)) return 0;
    return std::clamp(on, 0.0, 1.0);
}

// Off gives 1 and on gives 12; with a 13-point knob in a 26-point track, that leaves a one-point
// gap at each end.
double knobOffset(double on) {
    return clampedOn(on) * 11 + 1;
}

// The points are laid out for an 11 x 17 frame and stretched separately in each direction. The
// first is the tip at (0, 0), which stays put at any size.
std::array<Point, 7> arrowOutline(double w, double h) {
    const double sx = w / pointerWidth;
    const double sy = h / pointerHeight;
    constexpr std::array<Point, 7> unit = {Point{0, 0},      Point{0, 14.5}, Point{3.4, 11.3},
                                           Point{5.8, 16.6}, Point{8, 15.6}, Point{5.7, 10.5},
                                           Point{10.4, 10.5}};
    std::array<Point, 7> out;
    for (std::size_t i = 0; i < unit.size(); ++i)
        out[i] = Point{unit[i].x * sx, unit[i].y * sy};
    return out;
}

// Each row adds its height and one separator: the tops are 44, 74.5 and 105.
double rowTop(int row) {
    return cardTop + row * (rowHeight + separatorHeight);
}

Point controlCentre(int row) {
    return Point{cardRight - 10 - switchWidth / 2, rowTop(row) + rowHeight / 2};
}

// The row to change must be the middle one, because pressPoint and controlAmounts address that
// row. The change text starts in lower case as accessibleLabel puts it after a comma.
Scene postingScene() {
    return Scene{
        .pane = "Authentication required",
        .change = "the desktop's password prompt for Stylora's udev rule is answered with "
                  "Authenticate; typing the rule's commands in a terminal does the same",
        .control = Control::button,
        .rows = {Row{.name = "Add a udev rule", .detail = "/dev/uinput", .icon = Icon::lock},
                 Row{.name = "Password",
                     .detail = "\u2022\u2022\u2022\u2022\u2022\u2022",
                     .icon = Icon::lock},
                 Row{.name = "or type",
                     .detail = "sudo tee 70-vellox-uinput.rules",
                     .icon = Icon::terminal}},
        .buttonTitle = "Authenticate",
    };
}

Scene captureScene() {
    return Scene{
        .pane = std::string(PermissionCopy::screenRecordingPane),
        .change = "on Wayland the desktop's sharing dialog shares the screen with Share; an X11 "
                  "session asks nothing",
        .control = Control::button,
        .rows = {Row{.name = "Stylora", .detail = "asks for a screen", .icon = Icon::session},
                 Row{.name = "Built-in Display", .icon = Icon::session},
                 Row{.name = "On X11", .detail = "nothing to ask", .icon = Icon::terminal}},
        .buttonTitle = "Share",
    };
}

// A choice at 0.25 gives 0.75, 0.25 and 0, so the first two rows always add up to 1.
std::array<double, 3> controlAmounts(Control control, double s) {
    const double on = clampedOn(s);
    if (control == Control::choice) return {1 - on, on, 0};
    // A button and a toggle both change the middle row alone.
    return {0, on, 0};
}

std::string accessibleLabel(const std::string& place, const Scene& scene) {
    return "Picture: " + place + ", " + scene.change;
}

}  // namespace vellox::companion::SettingsPicture
