#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxCompanion/DesktopAppIndex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::companion {

// The window manager's idea of the front window (_NET_ACTIVE_WINDOW on the root window), who owns
// it (_NET_WM_PID, WM_CLASS), and asking it to bring a window to the front. One connection to the
// X server; lives on one queue.
class X11ActiveWindow {
public:
    struct Window {
        uint32_t id = 0;
        std::optional<int32_t> pid;
        WindowOwner owner;
    };

    // Nothing when the display does not answer (no X11 session). displayName: empty for $DISPLAY.
    static std::unique_ptr<X11ActiveWindow> open(const std::string& displayName = {});
    ~X11ActiveWindow();
    X11ActiveWindow(const X11ActiveWindow&) = delete;
    X11ActiveWindow& operator=(const X11ActiveWindow&) = delete;

    // The active window, or nothing when none is set.
    std::optional<Window> active();

    // Runs `changed` on the queue whenever the active window property changes, until the watch
    // is dropped (only one at a time).
    void watch(platform::SerialQueue& queue, std::function<void()> changed);
    void stopWatching();

    // Asks the window manager to activate the window, when it is a shown, normal window of
    // another process. False when it is not, or the request could not be sent.
    bool raise(uint32_t windowID, int32_t ownPID);

    struct Impl;

private:
    explicit X11ActiveWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

}  // namespace vellox::companion
