#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vellox::companion {

// Blur behind the program's windows where the X11 window manager offers it: KWin's blur effect
// reads the _KDE_NET_WM_BLUR_BEHIND_REGION property of a window (an empty region blurs the whole
// window) and interns that atom while it runs. Other window managers have no such atom, and
// nothing is asked of them. Has its own connection to the X server; main thread only.
class KdeBlurBehind {
public:
    ~KdeBlurBehind();

    // Nothing when the X server cannot be reached (on Wayland without Xwayland, for one).
    static std::unique_ptr<KdeBlurBehind> open(const std::string& displayName);

    // Whether the window manager offers the blur: its atom exists. Asked anew each time (the
    // effect can be turned on while the program runs); never creates the atom.
    bool offered() const;
    // Asks for the blur behind the whole of top-level window `window`, or takes it back. False
    // when it is not offered or the request did not reach the server.
    bool request(uint32_t window, bool on);

private:
    struct Impl;
    explicit KdeBlurBehind(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellox::companion
