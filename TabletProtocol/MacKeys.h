#pragma once

#include "TabletProtocol/KeyModifiers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::protocol {

// One nameable key of the Mac keyboard: its virtual key code and the name users see.
struct MacKey {
    uint16_t code = 0;
    std::string name;

    bool operator==(const MacKey&) const = default;
};

// The Mac keys the system can name, how chords are written as labels ("⇧⌘Z"), and the chords
// that are never allowed whatever the user chooses. The tables are built once, on first use,
// from any thread, and never change; every function here is a pure read.
namespace MacKeys {

inline constexpr uint16_t spaceKeyCode = 49;

// The 73 nameable keys: letters, digits, named keys, punctuation, function keys.
const std::vector<MacKey>& all();

// The key's name, or nothing when the code has no row (modifier keys, Caps Lock, the keypad).
std::optional<std::string> name(uint16_t code);
// The same lookup under the name the settings side calls.
std::optional<std::string> keyName(uint16_t code);

// Symbols of the set modifiers in the order ⌃⌥⇧⌘fn, which is not the bit order. Unknown bits
// add nothing.
std::string modifierSymbols(KeyModifiers modifiers);
// The same operation under the name the pen input side calls.
std::string modifierLabel(KeyModifiers modifiers);

// Modifier symbols followed by the key's name, or by "Key 0x" and the code in upper-case hex
// when the key has no name.
std::string shortcutLabel(uint16_t code, KeyModifiers modifiers);

// The key's name as a Linux keyboard labels it ("Enter", "Backspace", "Left", "Keypad 5"), or
// nothing when the code has no key.
std::optional<std::string> linuxName(uint16_t code);
// The set modifiers named by the keys this computer is sent for them, in the order ⌃⌥⇧⌘fn and
// joined by "+": control is Super, option Alt, shift Shift, command Ctrl, fn Fn ("Shift+Ctrl").
// Unknown bits add nothing.
std::string linuxModifierNames(KeyModifiers modifiers);
// The chord as this computer presses it, "Shift+Ctrl+Z"; a code with no key reads
// "unknown key 0x7F".
std::string linuxShortcutLabel(uint16_t code, KeyModifiers modifiers);

// True for a chord that quits apps, switches apps, opens Force Quit or Spotlight, or switches the
// input source: those are never pressed on the iPad's behalf.
bool isReservedShortcut(uint16_t code, KeyModifiers modifiers);

// True for a chord the Linux desktop keeps for itself, as this computer presses it (command is
// Ctrl, option Alt, control Super): Alt+Tab (window switching), Super+L (lock),
// Ctrl+Alt+Delete and Ctrl+Alt+Backspace (log out, or end the X server), Ctrl+Alt+F1...F12 (switch
// to a text console). Other modifiers may be present as well. SysRq is no key of the table, so no
// chord reaches it.
bool isDesktopReservedShortcut(uint16_t code, KeyModifiers modifiers);
// True when these held modifiers are Super and nothing else: Super pressed and let go alone opens
// the desktop's launcher.
bool isDesktopReservedHold(KeyModifiers held);

}  // namespace MacKeys

}  // namespace vellox::protocol
