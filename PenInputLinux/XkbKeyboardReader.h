#pragma once

#include "PenInputLinux/KeyboardLayoutNames.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vellox::probe {

// The X server's core keyboard as xkbcommon-x11 reads it: its keymap and the layout (group) in
// use. On a Wayland session that is Xwayland's, which takes both from the compositor. Keeps one
// xcb connection; a server that went away answers nothing, never ends the process. A connection
// that ended (the server went away, or stood silent past the connection's bound, as Xwayland may
// while the compositor stalls) is made again once a server answers under the name with the keymap
// first read. Lives on one thread (the uinput sink reads the layout in use on its reader).
class XkbKeyboardReader {
public:
    // Nothing when no X server with XKB answers.
    static std::unique_ptr<XkbKeyboardReader> open(const std::string& xDisplay);
    ~XkbKeyboardReader();
    XkbKeyboardReader(const XkbKeyboardReader&) = delete;
    XkbKeyboardReader& operator=(const XkbKeyboardReader&) = delete;

    // The keymap as xkb text with the layout in use, source "the X server".
    std::optional<KeyboardLayoutNames> keymap();
    // The layout in use now; nothing while no server answers under the name with the keymap
    // first read.
    std::optional<uint32_t> currentLayout();

private:
    struct Handles;
    explicit XkbKeyboardReader(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles;
};

}  // namespace vellox::probe
