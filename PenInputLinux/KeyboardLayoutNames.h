#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellox::probe {

// Where the session's keyboard layout is read. Tests point these elsewhere.
struct KeyboardLayoutPlaces {
    std::string xDisplay;  // empty: $DISPLAY
    // False on a Wayland session: the compositor, not Xwayland, interprets the keys, and
    // Xwayland's root property does not follow the layout the user picked there.
    bool askXServer = true;
    std::string keyboardFile = "/etc/default/keyboard";
};

// The rules, model, layout, variant and options (xkb's RMLVO names) the desktop builds its
// keymap from, and where they were found. An empty name means xkb's default for it.
struct KeyboardLayoutNames {
    std::string rules;
    std::string model;
    std::string layout;
    std::string variant;
    std::string options;
    std::string source;  // for log lines: "the X server", the file's path, or "the default"

    // evdev rules, pc105, us: what a desktop uses when nobody chose.
    static KeyboardLayoutNames fallback();

    // The value of the X server's _XKB_RULES_NAMES root property: five NUL-terminated strings.
    // Nothing when it names no layout.
    static std::optional<KeyboardLayoutNames> fromRulesProperty(std::string_view value);

    // A keyboard file of the form of /etc/default/keyboard (XKBMODEL="pc105", XKBLAYOUT="de",
    // XKBVARIANT, XKBOPTIONS; comments and other lines ignored, no expansion). Nothing when it
    // names no layout.
    static std::optional<KeyboardLayoutNames> fromKeyboardFile(std::string_view text);

    // The X server's property when asked and an X server answers, else the keyboard file, else
    // the fallback. Never throws.
    static KeyboardLayoutNames discover(const KeyboardLayoutPlaces& places = {});

    // Whether this process runs in an X11 session (XDG_SESSION_TYPE, else no WAYLAND_DISPLAY and
    // a DISPLAY).
    static bool sessionIsX11();

    // "de (nodeadkeys)" with its source, for log lines.
    std::string description() const;

    bool operator==(const KeyboardLayoutNames&) const = default;
};

}  // namespace vellox::probe
