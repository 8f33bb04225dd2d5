#pragma once

#include "VelloxCompanionCore/BuildInfo.h"
#include "VelloxCompanionCore/CompanionPreferences.h"
#include "VelloxCompanionCore/PenReadout.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace vellox::companion {

// --- Pencil test page

// One column of the pen readout strip: a label over a value, with a bar from 0 to 1.
struct PenStat {
    std::string label;
    std::string value;
    double bar = 0;
    bool operator==(const PenStat&) const = default;
};

namespace PenTestTexts {
inline constexpr const char* hint = "Hover the Pencil over the iPad, then draw.";
inline constexpr const char* padLabel = "Pencil test pad";
inline constexpr const char* clear = "Clear";
inline constexpr const char* openPrefix = "Open ";
inline constexpr const char* foot =
    "Readouts come from the pen events the desktop delivers to this window, the same ones apps "
    "read. A mouse draws but shows none. Tilt is a share of full tilt, not an angle. In range is "
    "what the iPad reports.";
}  // namespace PenTestTexts

// An iPad drives the pen and reports it hovering or touching.
bool penInRange(const receiver::ReceiverStatus& status);
// Pressure, Tilt, Direction, Roll and In range, in that order; dashes and empty bars without a
// reading.
std::vector<PenStat> penStats(const std::optional<PenReadout>& readout, bool inRange);

// --- General page

// The login switch's state as the General page shows it.
struct LoginItemState {
    enum class Kind : uint8_t { unavailable, on, off, needsApproval };
    Kind kind = Kind::off;
    std::string reason;  // only for unavailable
    bool operator==(const LoginItemState&) const = default;
};

namespace GeneralTexts {
inline constexpr const char* lookCap = "Look";
inline constexpr const char* styleLabel = "Style";
inline constexpr const char* styleHint = "The tray panel and Stylora's windows, as on the iPad.";
// The same on a desktop without a tray, where the panel is a window of its own.
inline constexpr const char* styleHintNoTray = "The panel and Stylora's windows, as on the iPad.";
inline constexpr const char* liquid = "Liquid Glass";
// Under the style switch where the window manager offers no blur behind windows.
inline constexpr const char* noBlurNote =
    "This desktop can't blur behind windows, so Liquid Glass looks much like Solid here.";
inline constexpr const char* solid = "Solid";
inline constexpr const char* startCap = "Start up";
inline constexpr const char* loginTitle = "Open Stylora when you log in";
inline constexpr const char* loginHint = "Sits in the system tray, ready when the iPad connects.";
inline constexpr const char* loginHintNoTray =
    "Runs in the background, ready when the iPad connects.";
inline constexpr const char* approvalSubtitle =
    "Allow Stylora in your desktop's autostart settings to finish.";
inline constexpr const char* openLoginItems = "Open autostart settings";
}  // namespace GeneralTexts

// The hints of the style and login rows, by whether the desktop has a system tray.
const char* generalStyleHint(bool inTray);
const char* generalLoginHint(bool inTray);

// The switch reads on while the app starts at login or waits for approval.
bool loginSwitchOn(const LoginItemState& state);
// The style switch's options, in order, and the position of a style among them.
std::vector<MenuGlass> glassOptions();
std::size_t glassIndex(MenuGlass glass);

// --- About page

namespace AboutTexts {
inline constexpr const char* title = "Stylora for Linux";
inline constexpr const char* welcomeTour = "Welcome tour";
inline constexpr const char* welcomeTooltip = "Show the welcome window again";
inline constexpr const char* welcomeHint = "Shows the welcome window again";
inline constexpr const char* developmentBuild = "Development build";
inline constexpr const char* description = "The computer side of the Stylora iPad app. Your Pencil "
                                           "draws here; nothing is drawn on the iPad.";
inline constexpr const char* legal =
    "\u00A9 Stylora. Outfit typeface under the SIL Open Font License 1.1.";
}  // namespace AboutTexts

// "1.4 (27)"; "0.1.0" for a build numbered by its version alone; or "Development build" without
// version information.
std::string aboutBuildLine(const std::optional<BuildInfo>& info);

}  // namespace vellox::companion
