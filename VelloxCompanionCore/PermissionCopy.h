#pragma once

#include <array>
#include <string>
#include <string_view>

// The words every window uses for the app's two system rights, so the how-to windows, the
// settings, the menu panel and the welcome window say the same thing. "Input access" names the
// right to post pen, mouse and key input in full: write access to /dev/uinput (XTest in an X11
// session posts a mouse without pressure or tilt, which the windows say apart); "Screen sharing"
// names screen capture for Display mode (free in an X11 session, asked through the desktop's
// screen-sharing dialog on Wayland).
namespace vellox::companion::PermissionCopy {

inline constexpr std::string_view onboarding =
    "Stylora turns your Pencil into pen-tablet input: it moves the pointer and presses with "
    "pressure and tilt, and sends the shortcuts you assign (key presses and right-click) and the "
    "text you write in Write. That needs write access to /dev/uinput; without it an X11 session "
    "gets the pen as a mouse, without pressure or tilt. Stylora never reads your keystrokes, and "
    "reads your screen only in Display mode.";
inline constexpr std::string_view allowed =
    "Lets Stylora move the pointer and press for your Pencil, and send the shortcuts you assign "
    "(key presses and right-click) and the text you write in Write.";
// While nothing can post (no uinput, no X11 session to fall back on).
inline constexpr std::string_view off =
    "Stylora needs write access to /dev/uinput before it can move the pointer, press for your "
    "Pencil and send the shortcuts you assign (key presses and right-click) and the text you "
    "write in Write. Until then nothing is drawn.";
// No window shows this one.
inline constexpr std::string_view needsAccessDetail =
    "Stylora needs it to move the pointer, press and send your shortcuts and text";
inline constexpr std::string_view foot = "Stylora never reads your keystrokes. It reads your "
                                         "screen only in Display mode, with screen sharing.";

// The Accessibility how-to window.
inline constexpr std::string_view howToTitle = "Turn on input access";
inline constexpr std::string_view howToPlace = "Write access to /dev/uinput";
inline constexpr std::array<std::string_view, 3> howToSteps = {
    "Choose Allow and enter your password: a udev rule lets whoever is at this seat write "
    "/dev/uinput, so every program they run can make input devices.",
    "No password prompt, or it did not help? Stylora then shows the commands to type.",
    "Come back here. Stylora sees the change by itself; nothing to restart.",
};
inline constexpr std::string_view allow = "Allow";
inline constexpr std::string_view enable = "Allow";
// What Allow does, for assistive technology.
inline constexpr std::string_view allowHint =
    "Asks for your password to give you write access to /dev/uinput";

// No window shows this one.
inline constexpr std::string_view screenRecordingRelist =
    "Already on and still nothing? Remove Stylora with \u2013, then add it again with +.";

// The Screen Recording how-to window. An X11 session needs nothing; on Wayland the desktop's
// screen-sharing dialog asks once.
inline constexpr std::string_view screenRecordingTitle = "Turn on screen sharing";
inline constexpr std::string_view screenRecordingPane = "Share your screen";
inline constexpr std::string_view screenRecordingPlace =
    "On Wayland, your desktop's screen-sharing dialog; on X11, nothing to set";
inline constexpr std::array<std::string_view, 3> screenRecordingSteps = {
    "In an X11 (Xorg) session there is nothing to do: Stylora reads the screen once your iPad "
    "asks for Display mode.",
    "On Wayland, choose Allow: your desktop asks which screen to share. Pick it and choose Share.",
    "Come back here. Stylora sees the change by itself; nothing to restart.",
};
inline constexpr std::string_view screenRecordingFoot =
    "Stylora reads your screen only while your paired iPad is in Display mode, and sends it only "
    "to that iPad, encrypted. Nothing goes to a server.";

// The same words as the Display row of the menu panel and the Screen Recording row.
inline constexpr std::string_view screenRecordingNeedsTitle = "Display mode needs screen sharing";
inline constexpr std::string_view screenRecordingWhy =
    "Your iPad asked to show this computer's screen (Display mode). On Wayland your desktop asks "
    "you to share the screen first; an X11 session needs nothing. The picture goes only to your "
    "paired iPad, encrypted, never to a server.";
inline constexpr std::string_view screenRecordingOffTitle = "Screen sharing is off";
inline constexpr std::string_view screenRecordingOff =
    "Share the screen in your desktop's sharing dialog; Show me how walks you through it. In an "
    "X11 (Xorg) session Stylora needs no sharing dialog.";
inline constexpr std::string_view screenRecordingAllow = "Allow";
// What Allow does, for assistive technology.
inline constexpr std::string_view screenRecordingAllowHint =
    "Asks your desktop which screen to share";
// Opens the Screen Recording how-to.
inline constexpr std::string_view screenRecordingOpenSettings = "Show me how";

}  // namespace vellox::companion::PermissionCopy

// The pairing rules in the same words on the iPad page, the welcome window and the Wi-Fi allow
// row: what a paired iPad may do, how long a code lasts and how many wrong codes end it.
namespace vellox::companion::PairingCopy {

inline constexpr std::string_view pairedIPadCan =
    "A paired iPad can move the pointer, press your shortcuts and type text into the app in "
    "front. In Display mode, once you allow screen sharing, it shows this computer's screen.";
inline constexpr std::string_view wifiAllow =
    "It's on your Wi-Fi and asks to draw on this computer. Allow only if Stylora on the iPad shows "
    "this code. A paired iPad can move the pointer, press your shortcuts and type text into the "
    "app in front. In Display mode, once you allow screen sharing, it shows this computer's "
    "screen.";
inline constexpr std::string_view cableOffer =
    "It's on the USB cable and proved this key. Check that Stylora on the iPad shows this code "
    "under This iPad. Once paired it works by cable and Wi-Fi. A paired iPad can move the "
    "pointer, press your shortcuts and type text into the app in front. In Display mode, once "
    "you allow screen sharing, it shows this computer's screen.";
inline constexpr std::string_view pauseInput =
    "Pencil, shortcuts, typing and the Display picture stop";

// While a pairing code is shown.
std::string ready(int minutes, int attempts);
// Beside the button that opens a pairing window.
std::string open(int minutes);
// The iPad page's pairing help, with the current pairing scope's footnote.
std::string foot(int minutes, std::string_view scopeNote, bool nonePaired);

}  // namespace vellox::companion::PairingCopy
