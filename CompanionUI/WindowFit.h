#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vellox::companion {

// How the app's windows fit the screen they open on, whatever its size and the desktop's scale:
// each opens inside the work area (logical pixels), at the size it wants where there is room,
// never smaller than its least size unless the area itself is smaller, and its content scrolls
// where the area is short. A window that changes size later (a taller page) stays where it is,
// moving up or left only as far as it must to stay inside. Main thread only.
struct WindowPlacement {
    QSize minimum;   // the least size the window may be made
    QRect geometry;  // its client area, inside the window manager's frame

    bool operator==(const WindowPlacement&) const = default;

    // A window that wants `size` and may be made no smaller than `least`, on `workArea`, whose
    // window manager adds `frame` around it: both sizes bounded by the room, centred.
    static WindowPlacement centred(const QRect& workArea, const QMargins& frame, QSize size,
                                   QSize least);
    // The same window with its client area's top-left at `at`, moved only as far as it must.
    static WindowPlacement kept(const QRect& workArea, const QMargins& frame, QPoint at, QSize size,
                                QSize least);
};

// The frame the window manager draws around the top-level `window`, whole (below); before it was
// first shown, room for a title bar.
QMargins windowFrame(const QWidget* window);
// A frame of the window manager's as Qt gives it at `ratio` device pixels to the logical pixel,
// made to hold all of it: at a fractional ratio Qt rounds each side to the nearest logical pixel,
// up to half of one short, and a window's own place and size round half a device pixel either
// way, so a window fitted to the pixel would stand a device pixel past the work area. Each side
// the frame has is counted one logical pixel wider there.
QMargins wholeFrame(const QMargins& frame, double ratio);
// The work area of the screen `window` is on, or of the primary screen.
QRect workAreaOf(const QWidget* window);

// Gives the top-level `window` the size it wants (bounded by the room) and its least size, and
// centres it on its screen's work area.
void placeWindowCentred(QWidget* window, QSize size, QSize least);
// Gives a window that is shown its new wanted size, bounded by the room, keeping its place as far
// as the work area allows; one not shown yet takes the size, to be placed when it is shown.
void refitWindow(QWidget* window, QSize size, QSize least);
// Moves a shown window up or left as far as it must to stay inside its work area, never past
// the area's top-left corner; one not shown is left alone.
void keepWindowInside(QWidget* window);
// Brings the top-level `window` to the front, back from the task bar when it was minimised.
void presentWindow(QWidget* window);

}  // namespace vellox::companion
