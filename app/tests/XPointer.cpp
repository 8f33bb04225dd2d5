/*
 * Asks for the pointer over a short-lived connection of its own, while the round trip borrows the
 * caller's connection and leaves it open.
 */
#include "app/tests/XPointer.h"

#include "PenInputLinux/X11Headers.h"

namespace vellox::app::testing {

std::optional<XPointer> queryPointer(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    // False when the pointer is on another screen than the default one, so no position is returned
    // then.
    const bool ok =
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    XCloseDisplay(x);
    if (!ok) return std::nullopt;
    return XPointer{rootX, rootY, (mask & Button1Mask) != 0};
}

void roundTrip(void* display) {
    // Not discarding keeps the events already queued for the connection's owner.
    XSync(static_cast<Display*>(display), x11::macros::falseValue);
}

}  // namespace vellox::app::testing
