/*
 * Turns key codes and modifier sets into labels, in Mac or Linux wording, and decides which chords
 * either system keeps for itself. One list of keys is built on first use, and a map from code to
 * name is derived from it. The Linux names handle their own codes first and fall back to that map
 * for the rest. The chord checks use neither table: they switch on the code and test the
 * modifiers.
 */
#include "TabletProtocol/MacKeys.h"

#include <cstdio>
#include <unordered_map>

namespace vellox::protocol {

namespace {

std::vector<MacKey> buildAll() {
    const std::vector<MacKey> letters = {
        {0, "A"},  {11, "B"}, {8, "C"},  {2, "D"},  {14, "E"}, {3, "F"},  {5, "G"},
        {4, "H"},  {34, "I"}, {38, "J"}, {40, "K"}, {37, "L"}, {46, "M"}, {45, "N"},
        {31, "O"}, {35, "P"}, {12, "Q"}, {15, "R"}, {1, "S"},  {17, "T"}, {32, "U"},
        {9, "V"},  {13, "W"}, {7, "X"},  {16, "Y"}, {6, "Z"},
    };
    const std::vector<MacKey> digits = {
        {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"},
        {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"},
    };
    const std::vector<MacKey> named = {
        {49, "Space"},    {36, "Return"},          {48, "Tab"},     {53, "Esc"},
        {51, "Delete"},   {117, "Forward Delete"}, {123, "\u2190"}, {124, "\u2192"},
        {126, "\u2191"},  {125, "\u2193"},         {115, "Home"},   {119, "End"},
        {116, "Page Up"}, {121, "Page Down"},
    };
    const std::vector<MacKey> punctuation = {
        {27, "-"}, {24, "="}, {33, "["}, {30, "]"}, {42, "\\"}, {41, ";"},
        {39, "'"}, {43, ","}, {47, "."}, {44, "/"}, {50, "`"},
    };
    const std::vector<MacKey> functionKeys = {
        {122, "F1"}, {120, "F2"}, {99, "F3"},  {118, "F4"},  {96, "F5"},   {97, "F6"},
        {98, "F7"},  {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
    };
    std::vector<MacKey> result;
    // Iterating over pointers appends from the groups directly; a list of the vectors themselves
    // would copy each one first.
    for (const auto* group : {&letters, &digits, &named, &punctuation, &functionKeys}) {
        result.insert(result.end(), group->begin(), group->end());
    }
    return result;
}

// Derived from MacKeys::all(), so the first call here also builds the key list if nothing has
// asked for it yet.
const std::unordered_map<uint16_t, std::string>& namesByCode() {
    // Function-local statics are initialised exactly once, also under concurrent first calls.
    static const std::unordered_map<uint16_t, std::string> table = [] {
        std::unordered_map<uint16_t, std::string> map;
        for (const MacKey& key : MacKeys::all())
            map.emplace(key.code, key.name);
        return map;
    }();
    return table;
}

}  // namespace

namespace MacKeys {

const std::vector<MacKey>& all() {
    // The list lives until the program ends, so callers may keep the returned reference.
    static const std::vector<MacKey> keys = buildAll();
    return keys;
}

std::optional<std::string> name(uint16_t code) {
    const auto& table = namesByCode();
    auto found = table.find(code);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> keyName(uint16_t code) {
    return name(code);
}

// An empty set gives an empty string, so shortcutLabel can put the key straight after the symbols
// with no separator to manage.
std::string modifierSymbols(KeyModifiers modifiers) {
    std::string text;
    if (modifiers.contains(KeyModifiers::control)) text += "\u2303";
    if (modifiers.contains(KeyModifiers::option)) text += "\u2325";
    if (modifiers.contains(KeyModifiers::shift)) text += "\u21E7";
    if (modifiers.contains(KeyModifiers::command)) text += "\u2318";
    if (modifiers.contains(KeyModifiers::function)) text += "fn";
    return text;
}

std::string modifierLabel(KeyModifiers modifiers) {
    return modifierSymbols(modifiers);
}

std::string shortcutLabel(uint16_t code, KeyModifiers modifiers) {
    std::string label = modifierSymbols(modifiers);
    if (auto keyName = name(code)) {
        label += *keyName;
    } else {
        // The longest text is "Key 0xFFFF", 10 characters and a terminator, so 16 bytes hold any
        // 16-bit code.
        char hex[16];
        std::snprintf(hex, sizeof hex, "Key 0x%X", static_cast<unsigned>(code));
        label += hex;
    }
    return label;
}

// The switch has to run before the fallback to name, because some codes have a Mac name too: 51 is
// "Delete" in the Mac table but "Backspace" here, and 117 turns from "Forward Delete" into
// "Delete".
std::optional<std::string> linuxName(uint16_t code) {
    switch (code) {
    case 36: return "Enter";
    case 51: return "Backspace";
    case 117: return "Delete";
    case 123: return "Left";
    case 124: return "Right";
    case 126: return "Up";
    case 125: return "Down";
    case 114: return "Insert";
    case 76: return "Keypad Enter";
    case 65: return "Keypad .";
    case 67: return "Keypad *";
    case 69: return "Keypad +";
    case 75: return "Keypad /";
    case 78: return "Keypad -";
    case 81: return "Keypad =";
    case 71: return "Num Lock";
    default: break;
    }
    // The position in the array is the digit. Code 90 is skipped, so subtracting 82 would not do:
    // 91 sits at index 8 and gives "Keypad 8".
    static constexpr uint16_t keypadDigits[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
    for (std::size_t digit = 0; digit < std::size(keypadDigits); ++digit)
        if (keypadDigits[digit] == code) return "Keypad " + std::to_string(digit);
    return name(code);
}

std::string linuxModifierNames(KeyModifiers modifiers) {
    // In the order the iPad names them, each as the key the sink presses for it.
    std::string names;
    // The plus is added only when a name is already there, so a single modifier stays bare and an
    // empty set stays empty.
    auto add = [&names](std::string_view key) {
        if (!names.empty()) names += '+';
        names += key;
    };
    // isDesktopReservedShortcut and isDesktopReservedHold rely on this same mapping, so a change
    // here has to be made there as well.
    if (modifiers.contains(KeyModifiers::control)) add("Super");
    if (modifiers.contains(KeyModifiers::option)) add("Alt");
    if (modifiers.contains(KeyModifiers::shift)) add("Shift");
    if (modifiers.contains(KeyModifiers::command)) add("Ctrl");
    if (modifiers.contains(KeyModifiers::function)) add("Fn");
    return names;
}

std::string linuxShortcutLabel(uint16_t code, KeyModifiers modifiers) {
    std::string label = linuxModifierNames(modifiers);
    // Without modifiers the label is the key alone: code 36 reads "Enter", and with shift
    // "Shift+Enter".
    if (!label.empty()) label += '+';
    if (auto keyName = linuxName(code)) {
        label += *keyName;
    } else {
        // The longest text, "unknown key 0xFFFF", takes 18 characters and a terminator.
        char hex[24];
        std::snprintf(hex, sizeof hex, "unknown key 0x%X", static_cast<unsigned>(code));
        label += hex;
    }
    return label;
}

// Extra modifiers do not lift a reservation: command and shift with Q is refused just like command
// with Q.
bool isReservedShortcut(uint16_t code, KeyModifiers modifiers) {
    switch (code) {
    case 12:  // Q: quit
    case 48:  // Tab: app switcher
        return modifiers.contains(KeyModifiers::command);
    case 53:  // Esc: Force Quit
        // Both modifiers have to be held; Esc with command alone is not reserved.
        return modifiers.contains(KeyModifiers::command | KeyModifiers::option);
    case spaceKeyCode:  // Spotlight, input sources
        // Either modifier is enough for Space, unlike the pair that Esc needs.
        return modifiers.contains(KeyModifiers::command) ||
               modifiers.contains(KeyModifiers::control);
    default: return false;
    }
}

bool isDesktopReservedShortcut(uint16_t code, KeyModifiers modifiers) {
    // The modifiers come in under their Mac names, so Ctrl+Alt is command with option. Command
    // with Backspace alone is Ctrl+Backspace and stays allowed.
    const bool ctrlAlt = modifiers.contains(KeyModifiers::command | KeyModifiers::option);
    switch (code) {
    case 48:  // Tab: Alt+Tab switches windows
        return modifiers.contains(KeyModifiers::option);
    case 37:  // L: Super+L locks the screen
        return modifiers.contains(KeyModifiers::control);
    case 51:   // Backspace: Ctrl+Alt+Backspace ends the X server where it is on
    case 117:  // Delete: Ctrl+Alt+Delete logs out or restarts
        return ctrlAlt;
    // F1...F12: Ctrl+Alt+F<n> switches to a text console
    case 122:
    case 120:
    case 99:
    case 118:
    case 96:
    case 97:
    case 98:
    case 100:
    case 101:
    case 109:
    case 103:
    case 111: return ctrlAlt;
    default: return false;
    }
}

// Compares for equality where the chord checks test for presence, because Super beside another
// modifier is no longer Super alone. Control with fn reduces to control and gives true; control
// with shift, or an empty set, gives false.
bool isDesktopReservedHold(KeyModifiers held) {
    // fn has no key on Linux: held with Super, Super is still alone.
    return held - KeyModifiers::function == KeyModifiers::control;
}

}  // namespace MacKeys

}  // namespace vellox::protocol
