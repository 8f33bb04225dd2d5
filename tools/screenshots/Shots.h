#pragma once

#include "CompanionUI/Presentation/SettingsTabs.h"
#include "CompanionUI/WindowFit.h"
#include "VelloxCompanionCore/CompanionPreferences.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vellox::companion {
class SettingsView;
}

namespace vellox::screenshots {

// One picture: a file name (without ".png") and how to build the widget to render. The widget is
// rendered at its size hint unless it was resized, and deleted afterwards.
// With `tabs`, the window is made active and Tab pressed that many times before the picture is
// taken, so it shows where the keyboard focus stands and how its ring looks.
struct Shot {
    std::string name;
    std::function<QWidget*()> make;
    int tabs = 0;
};
using ShotList = std::vector<Shot>;

// Each file of this tool adds its area's shots by holding one static registration.
struct ShotRegistration {
    explicit ShotRegistration(void (*add)(ShotList&));
};

ShotList allShots();
// The registered shot of that name; a blank widget when there is none.
QWidget* makeShot(const std::string& name);

// The receiver as the program sees it, shared by every window's shots: both routes listening and
// nothing connected; and an iPad drawing on Wi-Fi.
receiver::ReceiverStatus listeningStatus();
receiver::ReceiverStatus drawingStatus();

// The screen the pictures are for, in logical pixels at the scale they are drawn at: its work
// area under a 32-pixel top bar, and the frame a window manager draws around a window (a 37-pixel
// title bar, 1-pixel borders). Every window's picture is the window as the program puts it up on
// it; a part of a window (a kit board, a drawing) is drawn whole.
struct ShotScreen {
    QRect workArea;
    QMargins frame;
    // Device pixels to the logical pixel.
    double scale = 1;

    // What a framed window may fill: the work area less the frame.
    QSize room() const;
    // A screen `device` pixels large at `scale` device pixels to the logical pixel.
    static ShotScreen of(QSize device, double scale);
    // The 1024 x 600 screen at `scale`, or at the scale the pictures are drawn at where that is
    // larger: a window drawn at a larger scale than its room was taken at would be larger than
    // its screen. Drawn at a smaller one, it is the window as large as it is before scaling.
    static ShotScreen small(double scale);
};
// The screen of --screen (device pixels; 1366 x 768 unless told) at the scale in effect.
ShotScreen shotScreen();

// Where the program puts a window on a work area with a frame around it.
using Placing =
    std::function<companion::WindowPlacement(const QRect& workArea, const QMargins& frame)>;

// Sizes the top-level `window` as the program puts it up on `screen`: by `place`, or, without
// it, at its size hint where there is room, else as large as the room, never below its minimum
// size hint unless the room is smaller, its content scrolling. The picture records the room, and
// with --check one larger than the room fails, in logical pixels or in the picture's own device
// pixels (as does a window's picture that records none).
QWidget* asOnScreen(QWidget* window, const Placing& place = {},
                    const ShotScreen& screen = shotScreen());
// Records that `window` was sized for `room` (logical pixels at `scale`) by its own rules (the
// panel fits its height itself).
QWidget* withRoom(QWidget* window, QSize room, double scale);

// A window that asks for another height as its content changes (the welcome, the how-to
// windows): put up on `screen` and fitted again at each ask, as the program refits it.
template <class Window>
Window* followingOnScreen(Window* window, const ShotScreen& screen = shotScreen()) {
    window->setWantedSizeChanged([window, screen] { asOnScreen(window, {}, screen); });
    asOnScreen(window, {}, screen);
    return window;
}

// The settings window as the program puts it up on the pictures' screen, open on `tab` with
// `page` (made by the caller, holding what it needs) as that tab's page, the title bar's status
// line that of an iPad drawing.
companion::SettingsView*
settingsWindowWith(companion::SettingsTab tab, QWidget* page,
                   companion::MenuGlass glass = companion::MenuGlass::solid);
// Scrolls the page of `view` once it is shown and laid out: to the top of `to` (as far as the page
// goes), or to its end.
void scrollPageSoon(companion::SettingsView* view, QWidget* to = nullptr);

// Puts `content` on a window surface of the glass style, `width` wide (0: as wide as the content
// wants), with `padding` around it.
QWidget* onSurface(QWidget* content, int width,
                   companion::MenuGlass glass = companion::MenuGlass::solid, int padding = 16);

}  // namespace vellox::screenshots
