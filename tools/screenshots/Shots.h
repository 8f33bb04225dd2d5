#pragma once

#include "VelloxCompanionCore/CompanionPreferences.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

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

// Sizes the top-level `window` as the program puts it up on the screen the pictures are for
// (--screen, in device pixels; 1366 x 768 unless told) at the scale in effect, under a 32-pixel
// top bar and in a 37-pixel title bar: as large as it wants where there is room, else as large as
// the room, its content scrolling. With --check a picture larger than the room fails.
QWidget* asOnScreen(QWidget* window);

// Puts `content` on a window surface of the glass style, `width` wide (0: as wide as the content
// wants), with `padding` around it.
QWidget* onSurface(QWidget* content, int width,
                   companion::MenuGlass glass = companion::MenuGlass::solid, int padding = 16);

}  // namespace vellox::screenshots
