#include "PenInputLinux/LayoutTextTranslator.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

using namespace vellox::probe;

namespace {

constexpr uint16_t shift = KEY_LEFTSHIFT;
constexpr uint16_t altGr = KEY_RIGHTALT;

KeyboardLayoutNames layout(std::string name) {
    return KeyboardLayoutNames{"evdev", "pc105", std::move(name), "", "", "a test"};
}

}  // namespace

namespace vellox::probe {
void PrintTo(const LayoutKeyPress& press, std::ostream* os) {
    *os << "{";
    for (uint16_t modifier : press.modifiers)
        *os << modifier << "+";
    *os << press.key << "}";
}
}  // namespace vellox::probe

namespace {

struct Case {
    const char* layout;
    std::u32string text;
    std::vector<LayoutKeyPress> presses;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.layout << " U+" << std::hex << static_cast<uint32_t>(c.text.at(0));
}

class LayoutTextTranslatorCases : public ::testing::TestWithParam<Case> {};

// Each character's cheapest way on its layout: plain, Shift, AltGr; the ISO key where only it
// has the character; dead keys for letters and accents the layout has no key for.
const Case cases[] = {
    {"us", U"a", {{{}, KEY_A}}},
    {"us", U"A", {{{shift}, KEY_A}}},
    {"us", U"!", {{{shift}, KEY_1}}},
    {"us", U"<", {{{shift}, KEY_COMMA}}},  // not the ISO key a 104-key keyboard lacks
    {"us", U" ", {{{}, KEY_SPACE}}},
    {"us", U"~", {{{shift}, KEY_GRAVE}}},
    {"de", U"z", {{{}, KEY_Y}}},
    {"de", U"ß", {{{}, KEY_MINUS}}},
    {"de", U"Ä", {{{shift}, KEY_APOSTROPHE}}},
    {"de", U"@", {{{altGr}, KEY_Q}}},
    {"de", U"€", {{{altGr}, KEY_E}}},
    {"de", U"<", {{{}, KEY_102ND}}},
    {"de", U"|", {{{altGr}, KEY_102ND}}},
    {"de", U"é", {{{}, KEY_EQUAL}, {{}, KEY_E}}},        // dead acute, e
    {"de", U"e\u0301", {{{}, KEY_EQUAL}, {{}, KEY_E}}},  // the same, decomposed
    {"de", U"Ê", {{{}, KEY_GRAVE}, {{shift}, KEY_E}}},   // dead circumflex, E
    {"de", U"^", {{{}, KEY_GRAVE}, {{}, KEY_SPACE}}},    // dead circumflex, space
    {"fr", U"a", {{{}, KEY_Q}}},
    {"fr", U"m", {{{}, KEY_SEMICOLON}}},
    {"fr", U"1", {{{shift}, KEY_1}}},
    {"fr", U"é", {{{}, KEY_2}}},
    {"fr", U"ç", {{{}, KEY_9}}},
    {"fr", U"@", {{{altGr}, KEY_0}}},
    {"fr", U"ê", {{{}, KEY_LEFTBRACE}, {{}, KEY_E}}},  // dead circumflex, e
};

TEST_P(LayoutTextTranslatorCases, PressesTheKeysThatTypeTheCharacter) {
    const Case& c = GetParam();
    static std::map<std::string, std::unique_ptr<LayoutTextTranslator>> built;
    auto& translator = built[c.layout];
    if (!translator) translator = std::make_unique<LayoutTextTranslator>(layout(c.layout));
    const auto translation = translator->translate(c.text);
    EXPECT_EQ(translation.unreachable, std::nullopt);
    EXPECT_EQ(translation.presses, c.presses);
}

INSTANTIATE_TEST_SUITE_P(UsDeFr, LayoutTextTranslatorCases, ::testing::ValuesIn(cases));

TEST(LayoutTextTranslator, ACharacterTheLayoutCannotTypeEndsTheTranslationAndIsNamed) {
    const LayoutTextTranslator us(layout("us"));
    // € has no key on us; the letters around it are not typed either.
    const auto euro = us.translate(U"a€b");
    EXPECT_TRUE(euro.presses.empty());
    EXPECT_EQ(euro.unreachable, U'€');
    EXPECT_EQ(us.presses(U'é'), std::nullopt) << "us has no dead keys";
    EXPECT_EQ(us.presses(U'\U0001F600'), std::nullopt);

    const LayoutTextTranslator de(layout("de"));
    // ǘ needs two dead keys, a mark after a letter that has no dead key is not typed.
    EXPECT_EQ(de.translate(U"\u01D8").unreachable, U'\u01D8');
    EXPECT_EQ(de.translate(U"x\u20DD").unreachable, U'\u20DD');
}

TEST(LayoutTextTranslator, ANameXkbDoesNotKnowIsRefusedWithTheLayoutNamed) {
    try {
        LayoutTextTranslator nowhere(layout("no-such-layout"));
        FAIL() << "compiled a layout that does not exist";
    } catch (const LayoutTypingError& error) {
        EXPECT_NE(std::string(error.what()).find("\"no-such-layout\" from a test"),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
