#pragma once

#include <array>
#include <string>
#include <string_view>

// The udev rule that lets the user at the seat write /dev/uinput, and the two commands that put it
// in place by hand. The rule tags the one uinput node "uaccess", so logind grants the logged-in
// user of the active seat an ACL on it (and takes it back at logout); unlike the "input" group it
// exposes no keyboard or mouse of the machine. Every window, the privileged helper and the package
// carry this one text.
namespace vellox::companion::InputAccessRule {

// Ordered before the seat rules (73-seat-late.rules) that turn the tag into an ACL.
inline constexpr std::string_view fileName = "70-vellox-uinput.rules";
// Where the helper (and a person following the commands) puts it; the package ships it in
// packageFolder instead.
inline constexpr std::string_view localFolder = "/etc/udev/rules.d";
inline constexpr std::string_view packageFolder = "/usr/lib/udev/rules.d";
inline constexpr std::string_view localPath = "/etc/udev/rules.d/70-vellox-uinput.rules";
inline constexpr std::string_view packagePath = "/usr/lib/udev/rules.d/70-vellox-uinput.rules";

// The rule, one line. static_node lets it reach the node made at boot before the module loads.
inline constexpr std::string_view rule =
    R"(KERNEL=="uinput", SUBSYSTEM=="misc", OPTIONS+="static_node=uinput", TAG+="uaccess")";

// What a person types instead of pressing "Allow": write the rule, then have udev apply it to the
// device now, so no logout is needed. The first command carries `rule` and `localPath` as they
// stand.
std::array<std::string, 2> commands();

// What the how-to says above the rule and the commands, when the one-click install could not be
// used.
inline constexpr std::string_view manualTitle = "Allow it by hand";
inline constexpr std::string_view manualIntro =
    "Stylora could not ask for your password here. This udev rule gives the user at this "
    "computer's seat write access to /dev/uinput, and to no other input device, so every program "
    "that user runs can make input devices:";
inline constexpr std::string_view manualCommandsIntro =
    "Type these two commands in a terminal: the first writes the rule, the second applies it "
    "now, without logging out.";
// The same, when the password was given and the rule written, but udev could not apply it (the
// log says so in the same words).
inline constexpr std::string_view notAppliedIntro =
    "Stylora wrote this udev rule, but udev could not apply it. The rule gives the user at this "
    "computer's seat write access to /dev/uinput, and to no other input device, so every program "
    "that user runs can make input devices:";
inline constexpr std::string_view notAppliedCommandsIntro =
    "Once udev runs, the second of these commands applies it without logging out (the first "
    "writes the rule again, should it be gone):";

}  // namespace vellox::companion::InputAccessRule
