#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellox::probe {

// Where the session's keyboard layout is read. Tests point these elsewhere.
struct KeyboardLayoutPlaces {
    std::string xDisplay;  // empty: $DISPLAY
    // Whether to ask the X server (Xwayland on a Wayland session, whose keymap the compositor
    // keeps in step with its own).
    bool askXServer = true;
    std::string keyboardFile = "/etc/default/keyboard";
    // KDE's keyboard settings; empty: kxkbrc in $XDG_CONFIG_HOME (else ~/.config).
    std::string kdeConfig;
    // The desktop's names (XDG_CURRENT_DESKTOP); none: from the environment. GNOME's input
    // sources are read only under GNOME, KDE's file only under KDE.
    std::optional<std::string> desktop;
};

// The keymap typed text is pressed on and the layout of it in use, and where they were found:
// the X server's keymap itself, or the rules, model, layout, variant and options (xkb's RMLVO
// names) the desktop builds it from. An empty name means xkb's default for it.
struct KeyboardLayoutNames {
    std::string rules;
    std::string model;
    std::string layout;
    std::string variant;
    std::string options;
    std::string source;  // for log lines: "the X server", the file's path, "GNOME's input sources"
    // The X server's keymap as xkb text; when set it is used instead of the names.
    std::string keymap;
    uint32_t layoutIndex = 0;  // the layout (xkb group) in use

    // evdev rules, pc105, us: what a desktop uses when nobody chose.
    static KeyboardLayoutNames fallback();

    // The value of the X server's _XKB_RULES_NAMES root property: five NUL-terminated strings.
    // Nothing when it names no layout.
    static std::optional<KeyboardLayoutNames> fromRulesProperty(std::string_view value);

    // A keyboard file of the form of /etc/default/keyboard (XKBMODEL="pc105", XKBLAYOUT="de",
    // XKBVARIANT, XKBOPTIONS; comments and other lines ignored, no expansion). Nothing when it
    // names no layout.
    static std::optional<KeyboardLayoutNames> fromKeyboardFile(std::string_view text);

    // The keymap of the X server's core keyboard and its current group (xkbcommon-x11). Nothing
    // when no X server with XKB answers.
    static std::optional<KeyboardLayoutNames> fromXServer(const std::string& xDisplay);

    // GNOME's input sources (org.gnome.desktop.input-sources): the one in use is the first of the
    // most recently used that is configured, else the only one configured. Nothing when that
    // cannot be told or it is no xkb layout (an input method).
    using InputSource = std::pair<std::string, std::string>;  // ("xkb", "de+nodeadkeys")
    static std::optional<KeyboardLayoutNames>
    fromInputSources(const std::vector<InputSource>& sources, const std::vector<InputSource>& mru,
                     const std::vector<std::string>& xkbOptions);
    // The same read through GIO settings; nothing without the schema or a layout in use.
    static std::optional<KeyboardLayoutNames> fromGnomeSettings();

    // KDE's kxkbrc ([Layout] LayoutList, VariantList, Options, Model, Use). Nothing unless it
    // is in use and names exactly one layout: which of several is active is not stored.
    static std::optional<KeyboardLayoutNames> fromKdeConfig(std::string_view text);

    // The keymap in use: the X server's when one answers, else the session's configured sources
    // (GNOME's, KDE's), else the keyboard file. Nothing when none of them tells which layout is
    // in use (none names one, or several with no way to tell the active one). Never throws.
    static std::optional<KeyboardLayoutNames> discover(const KeyboardLayoutPlaces& places = {});

    // Whether this process runs in an X11 session (XDG_SESSION_TYPE, else no WAYLAND_DISPLAY and
    // a DISPLAY).
    static bool sessionIsX11();

    // "de (nodeadkeys)" with its source, for log lines.
    std::string description() const;

    bool operator==(const KeyboardLayoutNames&) const = default;
};

}  // namespace vellox::probe
