/*
 * Checks the list of key chords the user has allowed and the request that asks about one new
 * chord. A chord is a key code with modifier bits, stored as two numbers in one flat list, and the
 * same refusals are tested when loading a stored list and when adding a chord by hand. The request
 * tests run against a list as well, because an offer depends on what it already holds and an
 * accepted chord ends up in it.
 */
#include "VelloxCompanionCore/AllowedKeys.h"

#include "Platform/MemoryDefaultsStore.h"

#include <gtest/gtest.h>

using namespace vellox::companion;
using vellox::platform::DefaultsValue;
using vellox::platform::MemoryDefaultsStore;
using vellox::protocol::KeyModifiers;

namespace {

// The same bits appear as plain numbers in the stored lists below, so 3 there means command with
// shift. In titles command reads as Ctrl, control as Super and option as Alt.
constexpr uint8_t cmd = 0x01, shift = 0x02, option = 0x04, control = 0x08;

KeyChord chord(uint16_t code, uint8_t bits) {
    return {code, KeyModifiers(bits)};
}

// Writes the raw value under the real key, so the tests can load lists that save would not
// produce.
AllowedKeys loaded(DefaultsValue stored) {
    MemoryDefaultsStore defaults;
    defaults.set("keys.allowed.v1", std::move(stored));
    return AllowedKeys::load(defaults);
}

// 32 distinct chords that all qualify: A under every modifier set.
std::vector<KeyChord> fullList() {
    std::vector<KeyChord> out;
    // Five modifier bits give 32 sets, from none to all of them, which is exactly the size of a
    // full list.
    for (uint8_t bits = 0; bits < 32; ++bits)
        out.push_back(chord(0, bits));
    return out;
}

TEST(AllowedKeys, NothingStoredLeavesOnlyTheAlwaysAllowedChords) {
    MemoryDefaultsStore defaults;
    const auto keys = AllowedKeys::load(defaults);
    EXPECT_TRUE(keys.chords.empty());
    // The built-in chords appear only in the effective set, not in the user's own list, so they
    // take up no room there.
    EXPECT_EQ(keys.effective(),
              (std::unordered_set<KeyChord>{chord(6, cmd), chord(6, shift | cmd)}));
}

TEST(AllowedKeys, LoadingStoredLists) {
    using Array = DefaultsValue::Array;
    struct Case {
        const char* what;
        DefaultsValue stored;
        std::vector<KeyChord> expected;
    };
    Array sixtyFour, sixtySix;
    for (auto c : fullList()) {
        sixtyFour.emplace_back(int64_t{c.keyCode});
        sixtyFour.emplace_back(int64_t{c.modifiers.rawValue});
    }
    sixtySix = sixtyFour;
    // The added pair is valid by itself, so the empty result comes from the length and not from a
    // bad entry.
    sixtySix.insert(sixtySix.end(), {1, 1});
    // Two kinds of failure are told apart. A well-formed pair that does not qualify is dropped
    // alone, as in 0, 256, 1, 1, where the second chord survives. A wrong element or an odd count
    // loses the whole list, as in 0, 1, 3, 1.5, where the valid first pair goes too. The values
    // 256 and 65536 would become 0 if they were cut to 8 and 16 bits, and so pass as a valid
    // chord. Likewise a Boolean must not count as 1.
    const Case cases[] = {
        {"always allowed needs no entry", Array{6, cmd}, {}},
        {"quit is never allowed", Array{12, cmd}, {}},
        {"Force Quit is never allowed", Array{53, cmd | option}, {}},
        {"control-space is never allowed", Array{49, control}, {}},
        {"Alt+Tab is the desktop's", Array{48, option}, {}},
        {"Super+L is the desktop's", Array{37, control}, {}},
        {"Ctrl+Alt+Backspace is the desktop's", Array{51, cmd | option}, {}},
        {"Ctrl+Alt+F2 is the desktop's", Array{120, cmd | option}, {}},
        {"Ctrl+Backspace loads", Array{51, cmd}, {chord(51, cmd)}},
        {"Esc with command alone loads", Array{53, cmd}, {chord(53, cmd)}},
        {"a repeat loads once", Array{0, 1, 0, 1}, {chord(0, cmd)}},
        {"an odd count", Array{0, 1, 0}, {}},
        {"32 chords load", sixtyFour, fullList()},
        {"more than 64 numbers", sixtySix, {}},
        {"an out-of-range pair is dropped alone", Array{0, 256, 1, 1}, {chord(1, cmd)}},
        {"a negative code", Array{-1, 1}, {}},
        {"a code above 16 bits", Array{65536, 1}, {}},
        {"a modifier bit that is not one", Array{0, 32}, {}},
        {"a text element spoils the list", Array{0, 1, "x"}, {}},
        {"a fractional number spoils the list", Array{0, 1, 3, 1.5}, {}},
        {"whole real numbers count", Array{2.0, 1.0}, {chord(2, cmd)}},
        {"a Boolean element spoils the list", Array{0, true}, {}},
        {"a key without a name", Array{57, cmd}, {}},
        {"not a list", DefaultsValue("0,1"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loaded(c.stored).chords, c.expected) << c.what;
    }
}

TEST(AllowedKeys, SaveAndLoadKeepTheOrder) {
    MemoryDefaultsStore defaults;
    AllowedKeys keys({chord(1, cmd), chord(0, cmd | shift), chord(53, cmd)});
    keys.save(defaults);
    // Each chord is written as code then modifiers, in list order: the middle pair 0, 3 is A with
    // command and shift.
    EXPECT_EQ(defaults.object("keys.allowed.v1"),
              DefaultsValue(DefaultsValue::Array{1, 1, 0, 3, 53, 1}));
    EXPECT_EQ(AllowedKeys::load(defaults), keys);

    AllowedKeys{}.save(defaults);
    // An emptied list is stored as an empty array; the entry is not removed.
    EXPECT_EQ(defaults.object("keys.allowed.v1"), DefaultsValue(DefaultsValue::Array{}));
}

TEST(AllowedKeys, AllowRefusals) {
    AllowedKeys keys;
    EXPECT_TRUE(keys.allow(chord(0, cmd)));
    // The result tells whether the list changed, so a repeat returns false although the chord is
    // allowed.
    EXPECT_FALSE(keys.allow(chord(0, cmd)));            // already there
    EXPECT_FALSE(keys.allow(chord(48, cmd | shift)));   // app switcher, extra bits or not
    EXPECT_FALSE(keys.allow(chord(49, cmd | option)));  // Spotlight
    EXPECT_FALSE(keys.allow(chord(6, cmd | shift)));    // always allowed
    EXPECT_FALSE(keys.allow(chord(0, 0x20)));           // stray bit
    EXPECT_FALSE(keys.allow(chord(0xFFFF, cmd)));       // no such key
    EXPECT_EQ(keys.chords, std::vector<KeyChord>{chord(0, cmd)});

    AllowedKeys full(fullList());
    EXPECT_TRUE(full.isFull());
    // This chord qualifies by itself, as the loading cases show, so only the full list can refuse
    // it.
    EXPECT_FALSE(full.canAllow(chord(1, cmd)));
    EXPECT_FALSE(full.allow(chord(1, cmd)));
    EXPECT_EQ(full.chords.size(), AllowedKeys::maxKeys);
}

TEST(AllowedKeys, RemoveKeepsTheOthersInOrder) {
    AllowedKeys keys({chord(0, cmd), chord(1, cmd), chord(2, cmd)});
    // Removing a chord that is not in the list changes nothing.
    keys.remove(chord(3, cmd));
    EXPECT_EQ(keys.chords.size(), 3u);
    keys.remove(chord(1, cmd));
    EXPECT_EQ(keys.chords, (std::vector<KeyChord>{chord(0, cmd), chord(2, cmd)}));
}

TEST(AllowedKeys, TitlesNameTheKeysThisComputerIsSent) {
    const struct {
        KeyChord chord;
        const char* title;
    } cases[] = {
        {chord(1, cmd | shift), "Shift+Ctrl+S"},
        {chord(6, cmd | shift), "Shift+Ctrl+Z"},
        {chord(11, cmd), "Ctrl+B"},
        {chord(0, control | option | shift | cmd), "Super+Alt+Shift+Ctrl+A"},
        {chord(51, option), "Alt+Backspace"},
        {chord(117, cmd), "Ctrl+Delete"},
        {chord(36, shift), "Shift+Enter"},
        {chord(123, cmd), "Ctrl+Left"},
        {chord(89, cmd), "Ctrl+Keypad 7"},
        {chord(0x7F, cmd), "Ctrl+unknown key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AllowedKeys::title(c.chord), c.title);
}

TEST(KeyRequest, OneUnansweredChordAtATime) {
    AllowedKeys keys;
    KeyRequest request;
    request.offer(chord(12, cmd), keys);  // never allowed: not offered
    request.offer(chord(6, cmd), keys);   // always allowed: nothing to ask
    EXPECT_FALSE(request.pending);

    request.offer(chord(0, cmd), keys);
    // The second offer is lost rather than queued, so the question on screen cannot change under
    // the user.
    request.offer(chord(1, cmd), keys);
    EXPECT_EQ(request.pending, chord(0, cmd));

    // An answer must name the pending chord; a late click about another one neither allows it nor
    // clears the question.
    EXPECT_FALSE(request.allow(chord(1, cmd), keys));
    request.dismiss(chord(1, cmd));
    EXPECT_EQ(request.pending, chord(0, cmd));
    EXPECT_TRUE(keys.chords.empty());

    EXPECT_TRUE(request.allow(chord(0, cmd), keys));
    EXPECT_FALSE(request.pending);
    EXPECT_EQ(keys.chords, std::vector<KeyChord>{chord(0, cmd)});
    EXPECT_FALSE(request.allow(chord(0, cmd), keys));  // nothing pending any more

    request.offer(chord(0, cmd), keys);  // already allowed
    EXPECT_FALSE(request.pending);
    // Dismissing clears the question without adding the chord, and the request is then equal to a
    // new one.
    request.offer(chord(2, cmd), keys);
    request.dismiss(chord(2, cmd));
    EXPECT_EQ(request, KeyRequest{});
}

TEST(KeyRequest, AllowingIntoAListThatFilledMeanwhileClearsTheRequest) {
    AllowedKeys keys;
    KeyRequest request;
    request.offer(chord(1, cmd), keys);
    // The list fills after the offer was accepted, so the check made at that time no longer holds
    // and allow has to check again.
    keys = AllowedKeys(fullList());
    EXPECT_FALSE(request.allow(chord(1, cmd), keys));
    // The question is cleared even though the chord was refused; left pending, it would block
    // later offers.
    EXPECT_FALSE(request.pending);
    EXPECT_EQ(keys.chords.size(), AllowedKeys::maxKeys);
}

}  // namespace
