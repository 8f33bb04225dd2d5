/*
 * Pins the modifier set and the key table, then the labels and reserved-chord rules built on them.
 * A chord is a key code plus a KeyModifiers value: the label functions turn it into macOS symbols
 * or Linux key names, and the reserved-shortcut predicates say whether it is kept from use. The
 * chord checks run over tables of expected results and stream the code or label, so a broken row
 * can be found. Modifier bits outside the five known ones stay in the set, but they neither show
 * in labels nor prevent a match.
 */
#include "TabletProtocol/MacKeys.h"

#include <gtest/gtest.h>

#include <set>

using namespace vellox::protocol;

namespace {

constexpr KeyModifiers cmd = KeyModifiers::command;
constexpr KeyModifiers shift = KeyModifiers::shift;
constexpr KeyModifiers opt = KeyModifiers::option;
constexpr KeyModifiers ctrl = KeyModifiers::control;

}  // namespace

TEST(KeyModifiers, SetOperationsAreBitwise) {
    KeyModifiers m{cmd, shift};
    // Command and shift fill the two lowest bits, and option adds 0x04.
    EXPECT_EQ(m.rawValue, 0x03);
    EXPECT_TRUE(m.contains(cmd));
    EXPECT_FALSE(m.contains(cmd | opt));
    EXPECT_EQ((m | opt).rawValue, 0x07);
    EXPECT_EQ((m & shift), shift);
    EXPECT_EQ((m ^ cmd), shift);
    EXPECT_EQ((m - cmd), shift);
    EXPECT_TRUE(shift.isSubset(m));
    EXPECT_TRUE(m.isSuperset(shift));
    EXPECT_TRUE(m.isDisjoint(opt | ctrl));
    // insert and remove return whether the set changed: command is already present, control is
    // new, and the second removal finds nothing.
    EXPECT_FALSE(m.insert(cmd));
    EXPECT_TRUE(m.insert(ctrl));
    EXPECT_TRUE(m.remove(cmd));
    EXPECT_FALSE(m.remove(cmd));
    EXPECT_EQ(m, (KeyModifiers{shift, ctrl}));
    EXPECT_EQ(KeyModifiers::all.rawValue, 0x1F);
    // Unknown bits are kept: the users of a chord decide to refuse them.
    EXPECT_EQ(KeyModifiers(0xE0).rawValue, 0xE0);
    EXPECT_TRUE(KeyModifiers{}.isEmpty());
}

TEST(MacKeys, TableHasEveryKeyOnce) {
    const auto& keys = MacKeys::all();
    ASSERT_EQ(keys.size(), 73u);
    EXPECT_EQ(keys.front(), (MacKey{0, "A"}));
    // F12 has code 111 yet comes last, although the table also holds 117 and 123, so it isn't
    // sorted by code.
    EXPECT_EQ(keys.back(), (MacKey{111, "F12"}));
    std::set<uint16_t> codes;
    for (const auto& key : keys)
        codes.insert(key.code);
    // A repeated code would collapse in the set and make it smaller than the table.
    EXPECT_EQ(codes.size(), keys.size());
    EXPECT_EQ(MacKeys::name(117), "Forward Delete");
    EXPECT_EQ(MacKeys::name(123), "\u2190");
    EXPECT_EQ(MacKeys::name(42), "\\");
    EXPECT_EQ(MacKeys::keyName(50), "`");
    for (uint16_t code : {10, 52, 54, 57, 63, 127, 0xFFFF}) {
        EXPECT_EQ(MacKeys::name(code), std::nullopt) << code;
    }
}

TEST(MacKeys, Labels) {
    struct Case {
        uint16_t code;
        KeyModifiers modifiers;
        const char* label;
    };
    // Symbols come in a fixed order of control, option, shift, command and fn, whatever order the
    // flags were combined in. A code without a name falls back to unpadded uppercase hexadecimal,
    // so 10 gives 0xA.
    const Case cases[] = {
        {6, cmd, "\u2318Z"},
        {6, cmd | shift, "\u21E7\u2318Z"},
        {49, ctrl | opt, "\u2303\u2325Space"},
        {10, {}, "Key 0xA"},
        {127, cmd, "\u2318Key 0x7F"},
        {0xBEEF, {}, "Key 0xBEEF"},
        {122, KeyModifiers::all, "\u2303\u2325\u21E7\u2318fnF1"},
        {0, KeyModifiers(0xE0), "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacKeys::shortcutLabel(c.code, c.modifiers), c.label) << c.code;
    }
    EXPECT_EQ(MacKeys::modifierSymbols(KeyModifiers::all), "\u2303\u2325\u21E7\u2318fn");
    EXPECT_EQ(MacKeys::modifierLabel(KeyModifiers(0xE0)), "");
    EXPECT_EQ(MacKeys::modifierLabel(KeyModifiers(0xFF)), "\u2303\u2325\u21E7\u2318fn");
}

// What this computer shows of a chord names the keys the sink presses: command Ctrl, option Alt,
// control Super, and Linux key names.
TEST(MacKeys, LinuxLabelsNameTheKeysPressedHere) {
    const KeyModifiers cmd = KeyModifiers::command, shift = KeyModifiers::shift;
    struct Case {
        uint16_t code;
        KeyModifiers modifiers;
        const char* label;
    };
    // The order is that of the symbol labels, with the names joined by plus signs; a code without
    // a name is described in words before its hexadecimal value.
    const Case cases[] = {
        {6, cmd, "Ctrl+Z"},
        {6, cmd | shift, "Shift+Ctrl+Z"},
        {49, KeyModifiers::control | KeyModifiers::option, "Super+Alt+Space"},
        {36, {}, "Enter"},
        {51, cmd, "Ctrl+Backspace"},
        {123, {}, "Left"},
        {87, {}, "Keypad 5"},
        {127, cmd, "Ctrl+unknown key 0x7F"},
        {122, KeyModifiers::all, "Super+Alt+Shift+Ctrl+Fn+F1"},
        {0, KeyModifiers(0xE0), "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacKeys::linuxShortcutLabel(c.code, c.modifiers), c.label) << c.code;
    }
    EXPECT_EQ(MacKeys::linuxModifierNames(shift | cmd), "Shift+Ctrl");
    EXPECT_EQ(MacKeys::linuxModifierNames({}), "");
}

// What the Linux desktop keeps for itself, in the modifiers this computer presses for the iPad's
// (command Ctrl, option Alt, control Super); other modifiers may be present as well.
TEST(MacKeys, ChordsTheDesktopKeeps) {
    struct Case {
        uint16_t code;
        KeyModifiers modifiers;
        bool reserved;
    };
    // Tab needs option and code 37 needs control, while Backspace, Forward Delete and F1 to F12
    // need command and option together. Command alone with Forward Delete, or option alone with
    // F1, stays free.
    const Case cases[] = {
        {48, opt, true},          // Alt+Tab
        {48, opt | shift, true},  // Shift+Alt+Tab
        {48, shift, false},       // Shift+Tab
        {37, ctrl, true},         // Super+L
        {37, cmd, false},         // Ctrl+L
        {51, cmd | opt, true},    // Ctrl+Alt+Backspace
        {117, cmd | opt, true},   // Ctrl+Alt+Delete
        {117, cmd | opt | shift, true},
        {117, cmd, false},        // Ctrl+Delete
        {122, cmd | opt, true},   // Ctrl+Alt+F1
        {111, cmd | opt, true},   // Ctrl+Alt+F12
        {105, cmd | opt, false},  // F13 is no console
        {122, opt, false},        // Alt+F1
        {6, cmd, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacKeys::isDesktopReservedShortcut(c.code, c.modifiers), c.reserved)
            << MacKeys::linuxShortcutLabel(c.code, c.modifiers);
        // The rule every platform keeps is unchanged.
        if (c.reserved) {
            EXPECT_FALSE(MacKeys::isReservedShortcut(c.code, c.modifiers));
        }
    }
    // Holding control counts on its own or together with function, but adding shift takes it out
    // of the rule.
    EXPECT_TRUE(MacKeys::isDesktopReservedHold(ctrl));
    EXPECT_TRUE(MacKeys::isDesktopReservedHold(ctrl | KeyModifiers::function));
    EXPECT_FALSE(MacKeys::isDesktopReservedHold(ctrl | shift));
    EXPECT_FALSE(MacKeys::isDesktopReservedHold(cmd));
    EXPECT_FALSE(MacKeys::isDesktopReservedHold({}));
}

TEST(MacKeys, NeverAllowedChords) {
    struct Case {
        uint16_t code;
        KeyModifiers modifiers;
        bool reserved;
    };
    // Code 12 and Tab need command, code 53 needs command and option together, and Space needs
    // either command or control. In the last row 0xE1 is the command bit 0x01 plus unknown bits,
    // which don't hide the match.
    const Case cases[] = {
        {12, cmd | shift, true},
        {12, {}, false},
        {12, shift, false},
        {48, cmd, true},
        {48, ctrl, false},
        {53, cmd, false},
        {53, opt, false},
        {53, cmd | opt, true},
        {53, cmd | opt | shift, true},
        {49, ctrl, true},
        {49, cmd, true},
        {49, opt, false},
        {49, shift, false},
        {6, cmd, false},
        {12, KeyModifiers(0xE1), true},  // other bits may be present as well
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacKeys::isReservedShortcut(c.code, c.modifiers), c.reserved)
            << c.code << " / " << int(c.modifiers.rawValue);
    }
}
