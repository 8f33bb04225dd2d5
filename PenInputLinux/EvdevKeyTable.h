#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vellox::probe {

struct EvdevKeyMapping {
    uint16_t macKeyCode = 0;
    uint16_t evdevCode = 0;
};

// The one table from Mac virtual key codes to Linux evdev key codes. Both name physical key
// positions, so the user's keyboard layout applies on Linux just as it would on the Mac. The
// modifiers follow the shortcut conventions instead of their positions: command is Ctrl, control
// is Super, option is Alt, shift is Shift. The function key has no Linux key and no row.
std::span<const EvdevKeyMapping> evdevKeyTable();

// The evdev code of a Mac key code, or nothing when the key has no row.
std::optional<uint16_t> evdevKeyCode(uint16_t macKeyCode);

// The event flag (without device bit) of a modifier key code, left or right hand, Caps Lock
// included; a flags-changed event presses its key when the flag is in its flags. Nothing for
// other keys.
std::optional<uint64_t> modifierEventFlag(uint16_t macKeyCode);

}  // namespace vellox::probe
