/*
 * Checks the wire form of an ExpressKey layout and the rules it has to keep, both when one is
 * built in code and when it is decoded from bytes. Small builders make actions, keys and raw
 * payloads, and the refusal tests put them in tables where a row pairs one bad input with the
 * exact WireError expected. Some rows break two rules at once, so the tables also fix the order in
 * which the rules are judged.
 */
#include "TabletProtocol/ExpressKeyLayout.h"

#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;

namespace {

using A = ExpressKeyAction;

A keystroke(uint16_t code, uint8_t modifiers) {
    return {A::Keystroke{code, KeyModifiers(modifiers)}};
}
A hold(uint8_t modifiers) {
    return {A::HoldModifiers{KeyModifiers(modifiers)}};
}
// The rule is a parameter so that a test can pass a well-formed identifier that was checked under
// the wrong rule.
A open(const std::string& id, const TextRule& rule = TextRule::bundleIdentifier()) {
    return {A::OpenApplication{BoundedText(id, rule)}};
}
A shortcut(const std::string& name) {
    return {A::RunShortcut{BoundedText(name, TextRule::shortcutName())}};
}
A typed(const std::string& text) {
    return {A::TypeText{BoundedText(text, TextRule::text())}};
}

// The label built here is valid, so a refusal comes from the id or the action.
ExpressKey key(uint8_t id, A action = {}) {
    return ExpressKey(id, "Key " + std::to_string(id), std::move(action));
}

// A hand-built payload: revision 1, then the keys' bytes, then the bindings.
Bytes layoutBytes(uint8_t count, const Bytes& keys, uint8_t squeeze = 255, uint8_t tap = 255,
                  uint32_t revision = 1) {
    // The count is written as given and not taken from keys, so a payload can declare 17 keys and
    // carry none. The default 255 in a binding byte means that no key is bound.
    Bytes b;
    put32(b, revision);
    put8(b, count);
    b.insert(b.end(), keys.begin(), keys.end());
    put8(b, squeeze);
    put8(b, tap);
    return b;
}

// One key on the wire is its id, a label behind a one-byte length, then the action's kind byte and
// the fields of that kind.
Bytes keyBytes(uint8_t id, const Bytes& action) {
    Bytes b{id};
    putText(b, "K");
    b.insert(b.end(), action.begin(), action.end());
    return b;
}

}  // namespace

TEST(ExpressKeyLayoutTest, RoundTrips) {
    const ExpressKeyLayout empty(1, {}, std::nullopt, std::nullopt);
    // Four bytes of revision, low byte first, a zero count, and 255 for each absent binding.
    EXPECT_EQ(encoded(empty), (Bytes{1, 0, 0, 0, 0, 255, 255}));
    expectRoundTrip(empty);

    // 250 letters and the six characters after them make 256, the longest text allowed. Tab and
    // newline are valid in typed text.
    const std::string text256 = std::string(250, 'a') + "\t\n\t\nbc";
    // Sits on the upper limits: the highest revision, key code 127, all five modifier bits in 0x1F
    // and the last id, 15. Ids may leave gaps, so looking up 9 has to give a null pointer.
    const ExpressKeyLayout mixed(
        0xFFFFFFFF,
        {key(0, keystroke(127, 0)), key(1, hold(0x1F)), key(2, open("com.example.Paint")),
         key(3, shortcut("Export as PNG")), key(4, typed(text256)), key(15)},
        2, 15);
    expectRoundTrip(mixed);
    ASSERT_NE(mixed.key(4), nullptr);
    EXPECT_EQ(std::get<A::TypeText>(mixed.key(4)->action().action).text.utf8().size(), 256u);
    EXPECT_EQ(mixed.key(9), nullptr);

    std::vector<ExpressKey> largest;
    for (uint8_t id = 0; id < 16; ++id)
        largest.emplace_back(id, std::string(32, 'L'), typed(std::string(256, 't')));
    // Each key takes 1 byte of id, 1 + 32 of label, 1 of kind and 2 + 256 of text, 293 in all.
    // Sixteen make 4688, and the revision, count and bindings add 7, giving 4695. Widening a field
    // or raising a limit moves this sum, and maxPayloadBytes has to move with it.
    const ExpressKeyLayout full(1, largest, 0, 1);
    EXPECT_EQ(encoded(full).size(), maxPayloadBytes(MessageType::expressKeyLayout));
    expectRoundTrip(full);
}

TEST(ExpressKeyLayoutTest, ConstructionRefusals) {
    struct Case {
        const char* name;
        std::function<void()> build;
        WireError expected;
    };
    // Text carries the rule it was checked under, so a shortcut name checked as a label is refused
    // for its rule. An unknown modifier bit gives unknownEnum in a keystroke but outOfRange in a
    // hold. Seventeen copies of key 0 are duplicates too, yet the count is what gets reported. A
    // binding of 255 is an ordinary unknown id here, because in code absence is std::nullopt.
    const Case cases[] = {
        {"key code 128", [] { key(0, keystroke(128, 0)); }, outOfRange("keyCode")},
        {"modifiers 0x20", [] { key(0, keystroke(1, 0x20)); }, unknownEnum("modifiers", 0x20)},
        {"hold nothing", [] { key(0, hold(0)); }, outOfRange("modifiers")},
        {"hold unknown", [] { key(0, hold(0x21)); }, outOfRange("modifiers")},
        {"app under label rule", [] { key(0, open("com.example.app", TextRule::label())); },
         invalidText("bundleIdentifier")},
        {"shortcut under label rule",
         [] { key(0, {A::RunShortcut{BoundedText("Go", TextRule::label())}}); },
         invalidText("shortcutName")},
        {"text under label rule",
         [] { key(0, {A::TypeText{BoundedText("Go", TextRule::label())}}); }, invalidText("text")},
        {"id 16", [] { key(16); }, outOfRange("keyID")},
        {"empty label", [] { ExpressKey(0, "", {}); }, countError("label", 0, 1, 32)},
        // The label's text is judged before the id.
        {"label before id", [] { ExpressKey(16, std::string(33, 'x'), {}); },
         countError("label", 33, 1, 32)},
        {"label under other rule",
         [] { ExpressKey(0, BoundedText("Go", TextRule::shortcutName()), {}); },
         invalidText("label")},
        {"revision 0", [] { ExpressKeyLayout(0, {}, std::nullopt, std::nullopt); },
         outOfRange("revision")},
        {"17 keys", [] { ExpressKeyLayout(1, std::vector<ExpressKey>(17, key(0)), {}, {}); },
         countError("keys", 17, 0, 16)},
        {"duplicate",
         [] {
             ExpressKeyLayout(1, {key(4), key(4)}, {}, {});
         },
         inconsistent("duplicate ExpressKey id")},
        {"squeeze unknown",
         [] {
             ExpressKeyLayout(1, {key(0), key(1), key(2)}, 3, std::nullopt);
         },
         inconsistent("Pencil binding names a key that is not in the layout")},
        {"double tap unknown", [] { ExpressKeyLayout(1, {key(0)}, 0, 255); },
         inconsistent("Pencil binding names a key that is not in the layout")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.build), c.expected) << c.name;
    }
    EXPECT_NO_THROW(ExpressKeyLayout(1, {key(0), key(1), key(2)}, std::nullopt, std::nullopt));
}

TEST(ExpressKeyLayoutTest, DecodeRefusals) {
    struct Case {
        const char* name;
        Bytes bytes;
        WireError expected;
    };
    // Only the length is written, with no letters behind it. The decoder has to refuse the number
    // itself before it reads on into the binding bytes.
    Bytes text257{5};
    put16(text257, 257);
    Bytes keystroke128{1};
    put16(keystroke128, 128);
    put8(keystroke128, 0);
    Bytes keystrokeMods{1};
    put16(keystrokeMods, 1);
    put8(keystrokeMods, 0x20);
    // An unknown bit in a hold is unknownEnum when decoded, unlike at construction, while an empty
    // hold is outOfRange both ways. The count of 17 is refused with no key bytes present, so it is
    // judged before the first key is read. The binding row names key 1 where only key 0 exists.
    const Case cases[] = {
        {"17 keys", layoutBytes(17, {}), countError("keys", 17, 0, 16)},
        {"kind 6", layoutBytes(1, keyBytes(0, {6})), unknownEnum("action", 6)},
        {"text 257", layoutBytes(1, keyBytes(0, text257)), countError("text", 257, 1, 256)},
        {"key code 128", layoutBytes(1, keyBytes(0, keystroke128)), outOfRange("keyCode")},
        {"modifiers 0x20", layoutBytes(1, keyBytes(0, keystrokeMods)),
         unknownEnum("modifiers", 0x20)},
        {"hold 0", layoutBytes(1, keyBytes(0, {2, 0})), outOfRange("modifiers")},
        {"hold 32", layoutBytes(1, keyBytes(0, {2, 32})), unknownEnum("modifiers", 32)},
        // An id above 15 is found only after its label and action were read.
        {"id 16 after action", layoutBytes(1, keyBytes(16, {6})), unknownEnum("action", 6)},
        {"id 16", layoutBytes(1, keyBytes(16, {0})), outOfRange("keyID")},
        {"bad app", layoutBytes(1, keyBytes(0, {3, 3, 'a', '.', '.'})),
         invalidText("bundleIdentifier")},
        {"duplicate", layoutBytes(2, Bytes{0, 1, 'a', 0, 0, 1, 'b', 0}),
         inconsistent("duplicate ExpressKey id")},
        {"binding", layoutBytes(1, keyBytes(0, {0}), 1),
         inconsistent("Pencil binding names a key that is not in the layout")},
        {"revision last", layoutBytes(1, keyBytes(0, {0}), 255, 255, 0), outOfRange("revision")},
        {"no bindings", Bytes{1, 0, 0, 0, 0}, truncated("squeezeKeyID")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<ExpressKeyLayout>(c.bytes), c.expected) << c.name;
    }
}
