/*
 * Looks up the codes, flags and glyphs of the modifier keys in one table, and converts modifier
 * sets to lists, text and event flags and back. glyphs and eventFlags both go through list, which
 * walks allModifierKeys, so that array fixes the order of the glyphs.
 */
#include "PenInputCore/ModifierKey.h"

namespace vellox::probe {

using protocol::KeyModifiers;

namespace {

struct Row {
    KeyModifiers bit;
    uint16_t keyCode;
    uint64_t eventFlag;
    uint64_t eventFlagWithDeviceBit;
    std::string_view glyph;
};

// Indexed by ModifierKey::Value.
constexpr Row rows[] = {
    {KeyModifiers::control, 59, 0x40000, 0x40001, "\u2303"},
    {KeyModifiers::option, 58, 0x80000, 0x80020, "\u2325"},
    {KeyModifiers::shift, 56, 0x20000, 0x20002, "\u21E7"},
    {KeyModifiers::command, 55, 0x100000, 0x100008, "\u2318"},
    {KeyModifiers::function, 63, 0x800000, 0x800000, "fn"},
};

const Row& rowOf(ModifierKey key) {
    // There is no bounds check: the enum values 0 to 4 must match the row order. Reordering one
    // without the other returns another key's data, and a new key without a row reads past the
    // end.
    return rows[key.value()];
}

}  // namespace

KeyModifiers ModifierKey::bit() const {
    return rowOf(*this).bit;
}
uint16_t ModifierKey::keyCode() const {
    return rowOf(*this).keyCode;
}
uint64_t ModifierKey::eventFlag() const {
    return rowOf(*this).eventFlag;
}
uint64_t ModifierKey::eventFlagWithDeviceBit() const {
    return rowOf(*this).eventFlagWithDeviceBit;
}
std::string_view ModifierKey::glyph() const {
    return rowOf(*this).glyph;
}

std::vector<ModifierKey> ModifierKey::list(KeyModifiers modifiers) {
    std::vector<ModifierKey> keys;
    for (ModifierKey key : allModifierKeys) {
        // Bits in the set that belong to none of the five keys are skipped.
        if (modifiers.contains(key.bit())) keys.push_back(key);
    }
    return keys;
}

std::string ModifierKey::glyphs(KeyModifiers modifiers) {
    std::string text;
    for (ModifierKey key : list(modifiers))
        text += key.glyph();
    return text;
}

uint64_t ModifierKey::eventFlags(KeyModifiers modifiers) {
    uint64_t flags = 0;
    for (ModifierKey key : list(modifiers))
        flags |= key.eventFlagWithDeviceBit();
    return flags;
}

KeyModifiers ModifierKey::modifiers(uint64_t fromEventFlags) {
    KeyModifiers modifiers;
    for (ModifierKey key : allModifierKeys) {
        // Testing the flag without its device bit means 0x20000 and 0x20002 both give shift. Flags
        // that belong to no listed key are ignored.
        if ((fromEventFlags & key.eventFlag()) != 0) modifiers.insert(key.bit());
    }
    return modifiers;
}

}  // namespace vellox::probe
