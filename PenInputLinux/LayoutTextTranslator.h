#pragma once

#include "PenInputLinux/KeyboardLayoutNames.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::probe {

// One key pressed with modifiers held: the modifiers go down in order, the key goes down and up,
// the modifiers come up in reverse order. Linux evdev key codes.
struct LayoutKeyPress {
    std::vector<uint16_t> modifiers;
    uint16_t key = 0;

    bool operator==(const LayoutKeyPress&) const = default;
};

// Typing through a keyboard layout cannot produce a character, or the layout itself is missing.
// The text names the layout and never the typed text.
class LayoutTypingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns text into the key presses that type it on one keyboard layout, the way a person would:
// each character's key at the lowest level that gives it (plain, Shift, AltGr, Shift+AltGr),
// AltGr being whichever key the layout gives ISO_Level3_Shift. A precomposed letter that has no
// key of its own is typed with a dead key and its base letter when the layout has both (é as
// dead acute, then e). Only keys of the main
// block: keypad keys depend on Num Lock, which the desktop holds, not us. The layout is the one the
// desktop has in use (the X server's current group); with Caps Lock on, each letter is pressed so
// that the case asked for comes out (Shift where Caps Lock would give the other case).
//
// Built once from xkb's names (the keymap is compiled from the xkb data on this machine); after
// that it does no I/O and holds no state. Lives on the receiver queue.
class LayoutTextTranslator {
public:
    // Throws LayoutTypingError when xkb cannot compile a keymap from the names.
    explicit LayoutTextTranslator(const KeyboardLayoutNames& names);

    // The presses of one scalar typed alone; nothing when the layout has no way to type it.
    std::optional<std::vector<LayoutKeyPress>> presses(char32_t scalar,
                                                       bool capsLock = false) const;

    // The presses of a run of scalars in order. A combining mark typed through its dead key goes
    // before the letter it follows. Nothing, with the first scalar that cannot be typed, when any
    // of them cannot.
    struct Translation {
        std::vector<LayoutKeyPress> presses;
        std::optional<char32_t> unreachable;

        bool operator==(const Translation&) const = default;
    };
    Translation translate(std::u32string_view scalars, bool capsLock = false) const;

    const KeyboardLayoutNames& names() const { return names_; }

    // The keys any translation may press: the main block, the modifiers and the ISO key. The
    // virtual keyboard announces them.
    static std::span<const uint16_t> pressableKeys();

private:
    std::optional<LayoutKeyPress> direct(char32_t scalar, bool capsLock) const;
    std::optional<LayoutKeyPress> deadKey(uint32_t keysym, bool capsLock) const;

    KeyboardLayoutNames names_;
    // The cheapest way to press each character and each dead key the layout has.
    std::map<char32_t, LayoutKeyPress> byCharacter;
    std::map<uint32_t, LayoutKeyPress> byDeadKeysym;
    // The same with Caps Lock on.
    std::map<char32_t, LayoutKeyPress> byCharacterCaps;
    std::map<uint32_t, LayoutKeyPress> byDeadKeysymCaps;
};

}  // namespace vellox::probe
