#pragma once

#include "CompanionUI/Presentation/MacPalette.h"
#include "VelloxCompanionCore/AccessibilityGuide.h"

#include <array>
#include <cstdint>
#include <string>

namespace vellox::companion::SettingsPicture {

// The miniature settings window of the how-to windows, without a toolkit: its colours, where the
// pointer stands in each phase of the loop, the switch's knob, the arrow's outline, and what the
// window lists for each of the two rights. Coordinates are points from the picture's top-left
// corner, y downwards; the picture is `width` by `height`.

inline constexpr double width = 244;
inline constexpr double height = 140;

using Phase = AccessibilityHowToTimeline::Phase;

struct Colours {
    Rgba window;
    Rgba border;  // window and card
    Rgba card;
    Rgba title;        // title and row names
    Rgba chevron;      // the back chevron
    Rgba placeholder;  // placeholder icons and name bars
    Rgba separator;
    Rgba accent;  // the on track of every switch and a chosen choice
    Rgba trackOff;
    Rgba detail;     // the small text after a row's name
    Rgba highlight;  // behind the row to change

    bool operator==(const Colours&) const = default;
};

Colours colours(bool dark);

// Where the pointer is drawn: the centre of its 11 x 17 frame, its scale about the frame's
// top-left corner (its tip) and its opacity.
struct Pointer {
    double x = 0;
    double y = 0;
    double scale = 1;
    double opacity = 1;

    bool operator==(const Pointer&) const = default;
};

inline constexpr double pointerWidth = 11;
inline constexpr double pointerHeight = 17;

// The tip: the top-left corner of the pointer's frame.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
Point pointerTip(const Pointer& pointer);

// How far the middle row's control is turned on (0 off, 1 on).
double switchAmount(const Phase& phase);

// The small switch: 26 x 15, its 13-point knob moved right by on × 11 + 1 (on clamped to 0...1).
inline constexpr double switchWidth = 26;
inline constexpr double switchHeight = 15;
double clampedOn(double on);
double knobOffset(double on);

// The arrow's closed outline in a rectangle `w` x `h` from its top-left corner.
std::array<Point, 7> arrowOutline(double w, double h);

// The card's rows: 30 high, from y 44; the middle row's control is centred at (211, 89.5).
inline constexpr double cardLeft = 10;
inline constexpr double cardTop = 44;
inline constexpr double cardRight = 234;
inline constexpr double rowHeight = 30;
inline constexpr double separatorHeight = 0.5;
double rowTop(int row);  // 0, 1 or 2
Point controlCentre(int row);

// What the window lists. The middle row is the one to change; the others either name a real
// neighbour or stand as grey placeholders.
enum class Control : uint8_t {
    toggle,  // a switch per row, the middle one turns on
    choice,  // one choice of the three: the middle one is chosen instead of the first
    button,  // the middle row's push button is pressed, and a tick shows it done
};
enum class Icon : uint8_t { placeholder, group, session, lock, terminal };

// A push button's title is centred with this much room at each end.
inline constexpr double buttonTitleRoom = 8;

// Where the pointer stands in a phase: it glides from below the list onto the middle row's
// control. On a switch or a choice its tip presses the middle; on a push button, whose title is
// centred with 8 points to spare at each end, it presses the right end, past the title, so the
// arrow hides no letter of it.
Pointer pointer(const Phase& phase, Control control = Control::toggle);
// Where the tip presses the middle row's control.
Point pressPoint(Control control);

struct Row {
    std::string name;           // empty: a placeholder bar
    double placeholderBar = 0;  // width of the placeholder's bar
    std::string detail;         // shown dimmed after the name
    Icon icon = Icon::placeholder;
};

struct Scene {
    std::string pane;    // the title of the drawn window
    std::string change;  // what the picture shows happening, in words
    Control control = Control::toggle;
    std::array<Row, 3> rows;
    std::string buttonTitle;  // the push button's title, for Control::button
};

// Posting pen, mouse and key input: the desktop's password prompt that "Allow" brings up to add
// the udev rule, answered with "Authenticate", and below it the typed way to the same rule.
Scene postingScene();
// Screen capture on Wayland: the desktop's screen-sharing dialog, where the screen is shared; an
// X11 session asks nothing, which its last row says.
Scene captureScene();

// How far each row's control stands on at a switch amount `s`: the middle row follows `s`; a
// choice moves away from the first row as the middle one is chosen.
std::array<double, 3> controlAmounts(Control control, double s);

// The picture as one accessibility element.
std::string accessibleLabel(const std::string& place, const Scene& scene);

}  // namespace vellox::companion::SettingsPicture
