/*
 * Pins the fixed values that keyboard and button output is built from: modifier bits, key codes
 * and event flags, the two chord sets, the set operations on held input, and the names and
 * equality of synthetic inputs and typing strokes. The expectations are literals rather than
 * values computed from the headers, so a change in a production table fails here instead of moving
 * both sides together. The tests share no state and can run in any order.
 */
#include "PenInputCore/HeldInput.h"
#include "PenInputCore/ModifierKey.h"
#include "PenInputCore/SyntheticInput.h"
#include "PenInputCore/TypingStroke.h"
#include "TabletProtocol/KeyChord.h"

#include <gtest/gtest.h>

using namespace vellox::probe;
using vellox::protocol::KeyChord;
using vellox::protocol::KeyModifiers;

TEST(ModifierKey, TableAndCaseOrder) {
    struct Row {
        ModifierKey key;
        uint8_t bit;
        uint16_t code;
        uint64_t flag, flagWithDevice;
        const char* glyph;
    };
    // Row order matters: the loop compares row i with allModifierKeys[i], and the glyph strings
    // and lists in the next test follow the same order. The function row is the one whose flag is
    // the same with and without a device bit.
    const Row rows[] = {
        {ModifierKey::control, 0x08, 59, 0x40000, 0x40001, "\u2303"},
        {ModifierKey::option, 0x04, 58, 0x80000, 0x80020, "\u2325"},
        {ModifierKey::shift, 0x02, 56, 0x20000, 0x20002, "\u21E7"},
        {ModifierKey::command, 0x01, 55, 0x100000, 0x100008, "\u2318"},
        {ModifierKey::function, 0x10, 63, 0x800000, 0x800000, "fn"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(allModifierKeys[i], r.key);
        EXPECT_EQ(r.key.bit().rawValue, r.bit);
        EXPECT_EQ(r.key.keyCode(), r.code);
        EXPECT_EQ(r.key.eventFlag(), r.flag);
        EXPECT_EQ(r.key.eventFlagWithDeviceBit(), r.flagWithDevice);
        EXPECT_EQ(r.key.glyph(), r.glyph);
        EXPECT_TRUE(ModifierKey::keyCodeRange.contains(r.code));
    }
    // The range is wider than the table. 57 lies inside it although no row uses it, while 64, the
    // first code after the function key's 63, is already outside.
    EXPECT_TRUE(ModifierKey::keyCodeRange.contains(57));  // Caps Lock
    EXPECT_FALSE(ModifierKey::keyCodeRange.contains(53));
    EXPECT_FALSE(ModifierKey::keyCodeRange.contains(64));
}

TEST(ModifierKey, SetConversions) {
    EXPECT_EQ(ModifierKey::glyphs(KeyModifiers::all), "\u2303\u2325\u21E7\u2318fn");
    EXPECT_EQ(ModifierKey::glyphs(KeyModifiers::shift | KeyModifiers::command), "\u21E7\u2318");
    // 0xE0 sets only bits above the five known ones (0x01 to 0x10), so unknown bits must give no
    // glyph.
    EXPECT_EQ(ModifierKey::glyphs(KeyModifiers(0xE0)), "");
    // The set is written with command first, yet control leads the list: the result follows the
    // table order, not the order in which the set was built.
    EXPECT_EQ(ModifierKey::list(KeyModifiers::command | KeyModifiers::control),
              (std::vector<ModifierKey>{ModifierKey::control, ModifierKey::command}));
    EXPECT_EQ(ModifierKey::eventFlags({}), 0u);
    // The flags of each modifier are combined including their device bits, here to 0x12000A.
    EXPECT_EQ(ModifierKey::eventFlags(KeyModifiers::command | KeyModifiers::shift),
              0x100008u | 0x20002u);
    // On the way back the device-independent flag decides. 0x100008 yields command, but the device
    // bit 0x8 by itself yields nothing.
    EXPECT_EQ(ModifierKey::modifiers(0x100008), KeyModifiers::command);
    EXPECT_EQ(ModifierKey::modifiers(0x8), KeyModifiers{});
    EXPECT_EQ(ModifierKey::modifiers(0x40000 | 0x80000 | 0x20000 | 0x100000 | 0x800000),
              KeyModifiers::all);
    // Round trip through event flags.
    for (uint8_t raw = 0; raw <= 0x1F; ++raw) {
        // The loop covers all 32 combinations of the five bits, so a modifier dropped or swapped
        // in either direction fails for at least one of them.
        EXPECT_EQ(ModifierKey::modifiers(ModifierKey::eventFlags(KeyModifiers(raw))),
                  KeyModifiers(raw));
    }
}

TEST(KeyChord, FixedSetsAndReservation) {
    const auto& allowed = KeyChord::defaultAllowed();
    // The size together with one lookup per expected chord proves the set exactly; an extra entry
    // would pass the lookups alone.
    EXPECT_EQ(allowed.size(), 2u);
    EXPECT_TRUE(allowed.count({6, KeyModifiers::command}));
    EXPECT_TRUE(allowed.count({6, KeyModifiers::shift | KeyModifiers::command}));

    const auto& holdable = KeyChord::holdableChords();
    EXPECT_EQ(holdable.size(), 3u);
    EXPECT_TRUE(holdable.count({49, {}}));
    EXPECT_TRUE(holdable.count({49, KeyModifiers::shift}));
    EXPECT_TRUE(holdable.count({49, KeyModifiers::option}));
    EXPECT_FALSE(holdable.count({49, KeyModifiers::command}));
    // Neither set may overlap the reserved chords, so a new entry in either one has to keep this
    // true.
    for (const KeyChord& chord : holdable)
        EXPECT_FALSE(chord.isReserved());
    for (const KeyChord& chord : allowed)
        EXPECT_FALSE(chord.isReserved());

    EXPECT_TRUE((KeyChord{12, KeyModifiers::command}).isReserved());
    // Key 49 can be held alone, with shift or with option, but is reserved with control: the
    // modifiers decide, not the key alone.
    EXPECT_TRUE((KeyChord{49, KeyModifiers::control}).isReserved());
    EXPECT_NE((KeyChord{6, KeyModifiers::command}), (KeyChord{6, KeyModifiers::shift}));
}

TEST(HeldInput, SetOperations) {
    const HeldInput a{true, false, KeyModifiers::command | KeyModifiers::shift};
    const HeldInput b{true, true, KeyModifiers::shift};
    EXPECT_EQ(a.union_(b), (HeldInput{true, true, KeyModifiers::command | KeyModifiers::shift}));
    EXPECT_EQ(a.intersection(b), (HeldInput{true, false, KeyModifiers::shift}));
    // Each button and the modifier set are subtracted separately: both hold the primary button, so
    // it drops out, and command plus shift minus shift leaves command. The next line swaps the
    // operands to show that the order counts.
    EXPECT_EQ(a.subtracting(b), (HeldInput{false, false, KeyModifiers::command}));
    EXPECT_EQ(b.subtracting(a), (HeldInput{false, true, {}}));
    EXPECT_TRUE(a.subtracting(a).isEmpty());
    // A single modifier is enough to count as held, even with both buttons up.
    EXPECT_FALSE((HeldInput{false, false, KeyModifiers::function}).isEmpty());
    EXPECT_TRUE(HeldInput{}.isEmpty());
}

TEST(SyntheticInput, NamesAndEquality) {
    const PenSample sample({10, 20}, {1, 2}, 0, Tilt(), 0);
    struct Case {
        SyntheticInput input;
        const char* name;
    };
    const Case cases[] = {
        {SyntheticInput::key(6, true, 0x100008), "keyDown"},
        {SyntheticInput::key(6, false, 0), "keyUp"},
        {SyntheticInput::modifier(ModifierKey::shift, true, 0x20002), "modifierDown"},
        {SyntheticInput::modifier(ModifierKey::shift, false, 0), "modifierUp"},
        {SyntheticInput::secondaryButton(true, sample), "rightMouseDown"},
        {SyntheticInput::secondaryButton(false, sample), "rightMouseUp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.input.eventName(), c.name);
    // The flags take part in equality, so the same key with the same direction but other flags is
    // a different input.
    EXPECT_EQ(SyntheticInput::key(6, true, 1), SyntheticInput::key(6, true, 1));
    EXPECT_NE(SyntheticInput::key(6, true, 1), SyntheticInput::key(6, true, 2));
    EXPECT_NE(SyntheticInput::modifier(ModifierKey::shift, true, 0),
              SyntheticInput::modifier(ModifierKey::option, true, 0));
    EXPECT_EQ(SyntheticInputError::unsupported(), SyntheticInputError::unsupported());
}

TEST(TypingStroke, LabelsCodesAndEquality) {
    const auto e = TypingStroke::text({0x00E9});
    EXPECT_EQ(e.label(), "text");
    // A text stroke has a key code of its own, 108, whatever its characters are; the characters
    // travel as UTF-16 units.
    EXPECT_EQ(e.keyCode(), 108);
    EXPECT_EQ(TypingStroke::returnKey().label(), "return");
    EXPECT_EQ(TypingStroke::returnKey().keyCode(), 36);
    EXPECT_EQ(TypingStroke::tab().label(), "tab");
    EXPECT_EQ(TypingStroke::tab().keyCode(), 48);
    EXPECT_EQ(e, TypingStroke::text({0x00E9}));
    // Both spell the same accented letter, once as one unit and once as a letter plus a combining
    // accent. Equality compares the units and does not normalize them.
    EXPECT_NE(e, TypingStroke::text({0x0065, 0x0301}));
    EXPECT_NE(TypingStroke::returnKey(), TypingStroke::tab());
    EXPECT_EQ(TypingStroke::maxUnits, 20u);
}
