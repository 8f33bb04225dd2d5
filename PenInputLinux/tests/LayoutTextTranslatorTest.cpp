#include "PenInputLinux/LayoutTextTranslator.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

#include <memory>

using namespace vellox::probe;

namespace {

constexpr uint16_t shift = KEY_LEFTSHIFT;
constexpr uint16_t altGr = KEY_RIGHTALT;

KeyboardLayoutNames layout(std::string name) {
    return KeyboardLayoutNames{"evdev", "pc105", std::move(name), "", "", "a test", "", 0};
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

// The desktop as the presses reach it: an xkb state of its keymap, on its layout, with Caps
// Lock as it has it. What each key down types comes out.
class Desktop {
public:
    Desktop(const KeyboardLayoutNames& names, bool capsLock) {
        context.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        const xkb_rule_names rmlvo{names.rules.c_str(), names.model.c_str(), names.layout.c_str(),
                                   names.variant.c_str(), names.options.c_str()};
        keymap.reset(xkb_keymap_new_from_names(context.get(), &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS));
        state.reset(xkb_state_new(keymap.get()));
        const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CAPS);
        xkb_state_update_mask(state.get(), 0, 0, capsLock ? 1u << lock : 0, 0, 0,
                              names.layoutIndex);
    }
    // The keymap as the X server would hand it over.
    std::string text() const {
        char* t = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
        std::string out = t;
        free(t);
        return out;
    }
    std::string type(const std::vector<LayoutKeyPress>& presses) {
        std::string out;
        for (const LayoutKeyPress& press : presses) {
            for (uint16_t modifier : press.modifiers)
                xkb_state_update_key(state.get(), modifier + 8, XKB_KEY_DOWN);
            char utf8[16] = {};
            xkb_state_key_get_utf8(state.get(), press.key + 8, utf8, sizeof utf8);
            // A modifier other than Shift and AltGr would make the key a shortcut.
            for (const char* mod : {XKB_MOD_NAME_ALT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_LOGO}) {
                if (xkb_state_mod_name_is_active(state.get(), mod, XKB_STATE_MODS_EFFECTIVE) > 0)
                    out += "<" + std::string(mod) + "+>";
            }
            const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), press.key + 8);
            if (keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_greek) {
                dead = keysym;  // composed with the next key, as the desktop's compose does
            } else if (dead) {
                out += composed(dead, utf8);
                dead = 0;
            } else {
                out += utf8;
            }
            for (auto it = press.modifiers.rbegin(); it != press.modifiers.rend(); ++it)
                xkb_state_update_key(state.get(), *it + 8, XKB_KEY_UP);
        }
        return out;
    }

private:
    static std::string composed(xkb_keysym_t dead, const std::string& base) {
        if (dead == XKB_KEY_dead_acute && base == "e") return "é";
        if (dead == XKB_KEY_dead_circumflex && base == " ") return "^";
        if (dead == XKB_KEY_dead_grave && base == "a") return "à";
        return "<dead>" + base;
    }
    template <typename T, void (*F)(T*)> struct Free {
        void operator()(T* p) const { F(p); }
    };
    std::unique_ptr<xkb_context, Free<xkb_context, xkb_context_unref>> context;
    std::unique_ptr<xkb_keymap, Free<xkb_keymap, xkb_keymap_unref>> keymap;
    std::unique_ptr<xkb_state, Free<xkb_state, xkb_state_unref>> state;
    xkb_keysym_t dead = 0;
};

// (desktop keymap, the keymap discovered, Caps Lock) → what comes out. Discovered from the X
// server, the keymap is the desktop's own, on its current group: every character either comes
// out as asked or is refused, never another one, and never a key under Alt.
TEST(LayoutTextTranslator, TypesOnTheDesktopsKeymapWhateverCapsLockSays) {
    struct Row {
        const char* desktop;
        uint32_t group;  // the desktop's current layout
        bool capsLock;
        std::u32string text;
        const char* out;  // nullptr: refused
    };
    const Row rows[] = {
        {"de", 0, false, U"@€{}[]\\|~²", "@€{}[]\\|~²"},
        {"de", 0, true, U"Hallo Welt, ÄÖÜ äöü", "Hallo Welt, ÄÖÜ äöü"},
        {"de", 0, true, U"ß", nullptr},  // Caps Lock makes that key a capital sharp s
        {"de", 0, true, U"é^", "é^"},
        {"us", 0, false, U"@{}[]\\|~", "@{}[]\\|~"},
        {"us", 0, true, U"Hello World!", "Hello World!"},
        {"us", 0, false, U"€", nullptr},
        {"de,us", 1, false, U"yz@", "yz@"},  // us in use on a de,us desktop
        {"de,us", 0, true, U"yz@€", "yz@€"},
        {"fr", 0, true, U"Bonjour à tous", "Bonjour à tous"},
    };
    for (const Row& row : rows) {
        KeyboardLayoutNames names = layout(row.desktop);
        names.layoutIndex = row.group;
        Desktop desktop(names, row.capsLock);
        KeyboardLayoutNames discovered;  // what the X server hands over
        discovered.keymap = desktop.text();
        discovered.layoutIndex = row.group;
        discovered.source = "the X server";
        const LayoutTextTranslator translator(discovered);
        const auto translation = translator.translate(row.text, row.capsLock);
        SCOPED_TRACE(std::string(row.desktop) + (row.capsLock ? " caps" : ""));
        if (!row.out) {
            EXPECT_TRUE(translation.unreachable.has_value());
            EXPECT_TRUE(translation.presses.empty());
            continue;
        }
        ASSERT_FALSE(translation.unreachable.has_value());
        EXPECT_EQ(desktop.type(translation.presses), row.out);
    }
}

}  // namespace
