#pragma once

#include "VelloxCompanionCore/AllowedKeys.h"
#include "VelloxCompanionCore/DisplayPanelState.h"
#include "VelloxCompanionCore/InputAccessRow.h"
#include "VelloxCompanionCore/ScreenRecordingGuide.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// What the Permissions page of the settings window shows: the two rights, the keys the iPad
// may press and the pending key request. Gathered from the model in one value; the page's rows
// follow each new one.
struct PermissionsPageState {
    bool accessibilityGranted = false;
    // Set while input posts through XTest: what is lost, in place of "Allowed" or "off", with the
    // same Allow.
    std::optional<InputAccessRow> inputAccessLimit;
    ScreenRecordingRow screenRecording{ScreenRecordingRow::NotAsked{}};
    AllowedKeys allowedKeys;
    KeyRequest keyRequests;

    // The live Screen Recording row: the permission counts as granted once allowed, as denied
    // once the prompt was shown, else as never asked.
    static ScreenRecordingRow liveScreenRecording(const DisplayPanelState& panel,
                                                  const ScreenRecordingGuide& guide);

    bool operator==(const PermissionsPageState&) const = default;
};

namespace PermissionsTexts {

inline constexpr std::string_view cap = "What Linux asks your OK for";
inline constexpr std::string_view accessibility = "Input access";
inline constexpr std::string_view accessibilityOff = "Input access is off";
inline constexpr std::string_view screenRecording = "Screen sharing";
inline constexpr std::string_view allowed = "Allowed";
// A granted row's way to the place the right is set: on Linux, the matching how-to.
inline constexpr std::string_view openSettings = "Show me how";

}  // namespace PermissionsTexts

// The key-request row and the allowed-keys block.
namespace AllowedKeysTexts {

inline constexpr std::string_view cap = "Keys the iPad may press";
inline constexpr std::string_view always = "Always";
inline constexpr std::string_view alwaysKeys = "Ctrl+Z Undo, Shift+Ctrl+Z Redo";
// Names every chord that is never pressed for the iPad, in the labels the allowed list uses.
inline constexpr std::string_view foot =
    "Pick a key for squeeze or double-tap on the iPad. The first time you use it, Stylora asks "
    "here. Never allowed: Quit (Ctrl+Q), window switching (Ctrl+Tab, Alt+Tab), the launcher and "
    "input sources (Super alone, Ctrl+Space, Super+Space), lock (Super+L), force quit "
    "(Ctrl+Alt+Esc), the log-out and console keys (Ctrl+Alt+Delete, Ctrl+Alt+Backspace, "
    "Ctrl+Alt+F1 to F12) and SysRq.";

// "Allow Shift+Ctrl+S from the iPad?"
std::string requestTitle(const std::string& label);
std::string requestSubtitle(const std::string& label);
// "3 of 32"
std::string capNote(std::size_t count);
std::string removeLabel(const std::string& label);

}  // namespace AllowedKeysTexts

}  // namespace vellox::companion
