#pragma once

#include "TabletProtocol/KeyModifiers.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::probe {

// One of the five modifier keys, with its chord bit, the left-hand key's code, its event flag
// (with and without the left-hand device bit) and its glyph. Lists of modifier keys are always
// in the order control, option, shift, command, function.
class ModifierKey {
public:
    enum Value : uint8_t { control, option, shift, command, function };

    struct KeyCodeRange {
        uint16_t lower;
        uint16_t upper;
        constexpr bool contains(uint16_t code) const { return code >= lower && code <= upper; }
    };
    // The codes of all modifier keys and Caps Lock: never pressed as ordinary keys.
    static constexpr KeyCodeRange keyCodeRange{54, 63};

    constexpr ModifierKey(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }

    protocol::KeyModifiers bit() const;
    uint16_t keyCode() const;
    uint64_t eventFlag() const;
    uint64_t eventFlagWithDeviceBit() const;
    std::string_view glyph() const;

    // The keys present in the set, in case order.
    static std::vector<ModifierKey> list(protocol::KeyModifiers modifiers);
    // Their glyphs with no separator, for example "⇧⌘".
    static std::string glyphs(protocol::KeyModifiers modifiers);
    // OR of the flags with device bits of the keys present; 0 for none.
    static uint64_t eventFlags(protocol::KeyModifiers modifiers);
    // The keys whose event flag (without the device bit) is set.
    static protocol::KeyModifiers modifiers(uint64_t fromEventFlags);

    constexpr bool operator==(const ModifierKey&) const = default;

private:
    Value value_;
};

inline constexpr std::array<ModifierKey, 5> allModifierKeys = {
    ModifierKey::control, ModifierKey::option, ModifierKey::shift, ModifierKey::command,
    ModifierKey::function};

}  // namespace vellox::probe
