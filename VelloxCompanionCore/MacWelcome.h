#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The welcome window's logic and words: three pages (connect an iPad, allow Accessibility, where
// the app lives), the step caption and progress, the page to open on, and the connect page's
// phase from what the receiver reports.
namespace vellox::companion::MacWelcome {

enum class Page : uint8_t { connect = 0, accessibility = 1, ready = 2 };

inline constexpr std::array<Page, 3> allPages = {Page::connect, Page::accessibility, Page::ready};

// Any number but 0, 1 and 2 names no page.
std::optional<Page> pageFromRaw(int raw);

struct Allow {  // an iPad on the cable offers to pair; `code` is the cable short code
    std::string iPad;
    std::string code;
    bool operator==(const Allow&) const = default;
};
struct AllowWiFi {  // an iPad on Wi-Fi asks to be allowed; `code` is the code it shows
    std::string iPad;
    std::string code;
    bool operator==(const AllowWiFi&) const = default;
};
struct Connected {  // an iPad controls the pen
    std::string iPad;
    bool operator==(const Connected&) const = default;
};
struct Waiting {
    bool operator==(const Waiting&) const = default;
};

using ConnectPhase = std::variant<Allow, AllowWiFi, Connected, Waiting>;

// The first that applies: a cable offer whose short code can be made from the two fingerprints,
// a Wi-Fi question, a connected controller, else waiting. Names go through PeerLabel::shown.
ConnectPhase connectPhase(const std::optional<std::string>& offerLabel,
                          const std::optional<std::string>& offerFingerprintHex,
                          const std::optional<std::string>& macFingerprintHex,
                          const std::optional<std::string>& wifiLabel,
                          const std::optional<std::string>& wifiCode, bool controllerConnected,
                          const std::optional<std::string>& controllerLabel);

// "Step <n> of 3".
std::string progressLabel(Page page);
double progress(Page page, const ConnectPhase& phase);
Page firstPage(bool connected, bool accessibilityAllowed);
Page afterConnect(bool accessibilityAllowed);

inline constexpr std::string_view waitingTitle = "Open Stylora on your iPad";
inline constexpr std::string_view waitingBody = "It finds this computer by cable or Wi-Fi.";
inline constexpr std::string_view waitingStatus = "Waiting for your iPad";
// Followed by PairingCopy::pairedIPadCan.
inline constexpr std::string_view allowBody =
    "It wants to draw on this computer. Check the iPad shows this code.";
inline constexpr std::string_view notNow = "Not now";
inline constexpr std::string_view allow = "Allow";
inline constexpr std::string_view connectedBody = "Cable or Wi-Fi, it reconnects by itself.";
inline constexpr std::string_view accessibilityTitle = "Allow input access";
inline constexpr std::string_view allowed = "Allowed";  // no window shows it
inline constexpr std::string_view later = "Later";
inline constexpr std::string_view next = "Next";
inline constexpr std::string_view setUpLater = "Set up later";
inline constexpr std::string_view readyTitle = "You're set";
inline constexpr std::string_view readyBody =
    "Stylora lives in the system tray (the globe). Pause input there any time.";
// The same on a desktop without a tray, where the panel is a window of its own.
inline constexpr std::string_view readyBodyNoTray =
    "Stylora keeps running when its panel is closed: start Stylora from your launcher to bring "
    "it back. Pause input there any time.";
inline constexpr std::string_view startDrawing = "Start drawing";

std::string allowTitle(std::string_view iPad);       // "Allow <iPad>?"
std::string connectedTitle(std::string_view iPad);   // "<iPad> is connected"
std::string connectedStatus(std::string_view iPad);  // "<iPad> · Connected"

}  // namespace vellox::companion::MacWelcome
