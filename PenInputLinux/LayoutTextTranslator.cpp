#include "PenInputLinux/LayoutTextTranslator.h"

#include "Platform/Unicode.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vellox::probe {

namespace {

// xkb keycodes are the kernel's key codes plus 8.
constexpr uint32_t evdevToXkb = 8;

// The main block from Escape to Space without the keypad's asterisk, then Right Alt (AltGr on
// most layouts), the Japanese keys and the ISO key beside the left Shift, which 104-key keyboards
// lack.
constexpr auto keys = [] {
    std::array<uint16_t, 56 + 4> out{};
    std::size_t n = 0;
    for (uint16_t code = KEY_ESC; code <= KEY_SPACE; ++code) {
        if (code != KEY_KPASTERISK) out[n++] = code;
    }
    out[n++] = KEY_RIGHTALT;
    out[n++] = KEY_RO;
    out[n++] = KEY_YEN;
    out[n++] = KEY_102ND;
    return out;
}();

// The dead key of a combining mark, for letters the layout has no key for.
uint32_t deadKeysymOfMark(char32_t mark) {
    switch (mark) {
    case 0x0300: return XKB_KEY_dead_grave;
    case 0x0301: return XKB_KEY_dead_acute;
    case 0x0302: return XKB_KEY_dead_circumflex;
    case 0x0303: return XKB_KEY_dead_tilde;
    case 0x0304: return XKB_KEY_dead_macron;
    case 0x0306: return XKB_KEY_dead_breve;
    case 0x0307: return XKB_KEY_dead_abovedot;
    case 0x0308: return XKB_KEY_dead_diaeresis;
    case 0x030A: return XKB_KEY_dead_abovering;
    case 0x030B: return XKB_KEY_dead_doubleacute;
    case 0x030C: return XKB_KEY_dead_caron;
    case 0x0323: return XKB_KEY_dead_belowdot;
    case 0x0327: return XKB_KEY_dead_cedilla;
    case 0x0328: return XKB_KEY_dead_ogonek;
    default: return XKB_KEY_NoSymbol;
    }
}

// The dead key that types an ASCII accent when followed by Space, on layouts (de, fr, the
// international variants) whose accent keys are dead.
uint32_t deadKeysymOfSpacingAccent(char32_t scalar) {
    switch (scalar) {
    case U'^': return XKB_KEY_dead_circumflex;
    case U'`': return XKB_KEY_dead_grave;
    case U'~': return XKB_KEY_dead_tilde;
    case U'\'': return XKB_KEY_dead_acute;
    case U'"': return XKB_KEY_dead_diaeresis;
    default: return XKB_KEY_NoSymbol;
    }
}

bool isDeadKeysym(uint32_t keysym) {
    return keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_greek;
}

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<xkb_context, Deleter<xkb_context, xkb_context_unref>>;
using Keymap = std::unique_ptr<xkb_keymap, Deleter<xkb_keymap, xkb_keymap_unref>>;
using State = std::unique_ptr<xkb_state, Deleter<xkb_state, xkb_state_unref>>;

const char* orNull(const std::string& name) {
    return name.empty() ? nullptr : name.c_str();
}

}  // namespace

std::span<const uint16_t> LayoutTextTranslator::pressableKeys() {
    return keys;
}

LayoutTextTranslator::LayoutTextTranslator(const KeyboardLayoutNames& names) : names_(names) {
    // The names are the session's; xkb's own XKB_DEFAULT_* variables must not replace them.
    Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) throw LayoutTypingError("the keyboard layout library cannot start");
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names rmlvo{orNull(names.rules), orNull(names.model), orNull(names.layout),
                               orNull(names.variant), orNull(names.options)};
    // The X server's own keymap when it gave one, else the one its names compile to.
    Keymap keymap(
        names.keymap.empty()
            ? xkb_keymap_new_from_names(context.get(), &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : xkb_keymap_new_from_string(context.get(), names.keymap.c_str(),
                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap && names.layoutIndex >= xkb_keymap_num_layouts(keymap.get())) {
        throw LayoutTypingError("the keyboard layout " + names.description() +
                                " is not in its keymap");
    }
    if (!keymap) {
        throw LayoutTypingError("the keyboard layout " + names.description() +
                                " cannot be compiled from the xkb data");
    }

    const xkb_layout_index_t group = names.layoutIndex;
    // Log lines name the keymap's own layout once it is read from the X server.
    if (!names.keymap.empty()) {
        if (const char* name = xkb_keymap_layout_get_name(keymap.get(), group))
            names_.layout = name;
    }
    const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CAPS);
    // A state on the layout in use, Caps Lock on or off as the desktop has it.
    auto stateFor = [&](bool capsLock) {
        State state(xkb_state_new(keymap.get()));
        if (!state) throw LayoutTypingError("the keyboard layout library cannot start");
        const xkb_mod_mask_t locked = capsLock && lock != XKB_MOD_INVALID ? 1u << lock : 0;
        xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, group);
        return state;
    };

    // The modifier keys, found by what their first level says.
    auto keyWithSymbol = [&](uint32_t keysym) -> std::optional<uint16_t> {
        State state = stateFor(false);
        for (uint16_t code : keys) {
            if (xkb_state_key_get_one_sym(state.get(), code + evdevToXkb) == keysym) return code;
        }
        return std::nullopt;
    };
    const auto shift = keyWithSymbol(XKB_KEY_Shift_L);
    const auto levelThree = keyWithSymbol(XKB_KEY_ISO_Level3_Shift);
    std::vector<std::vector<uint16_t>> combinations{{}};
    if (shift) combinations.push_back({*shift});
    if (levelThree) combinations.push_back({*levelThree});
    if (shift && levelThree) combinations.push_back({*shift, *levelThree});

    // What each key gives under each combination, cheapest first: fewer modifiers, then the lower
    // key; the ISO key only for what no other key gives. Once with Caps Lock off, once on.
    for (const bool capsLock : {false, true}) {
        auto& characters = capsLock ? byCharacterCaps : byCharacter;
        auto& deadKeys = capsLock ? byDeadKeysymCaps : byDeadKeysym;
        for (const bool isoKey : {false, true}) {
            for (const auto& held : combinations) {
                State state = stateFor(capsLock);
                for (uint16_t modifier : held)
                    xkb_state_update_key(state.get(), modifier + evdevToXkb, XKB_KEY_DOWN);
                for (uint16_t code : keys) {
                    if ((code == KEY_102ND) != isoKey) continue;
                    if (std::find(held.begin(), held.end(), code) != held.end()) continue;
                    const xkb_keycode_t keycode = code + evdevToXkb;
                    if (xkb_state_key_get_layout(state.get(), keycode) != group) continue;
                    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), keycode);
                    if (keysym == XKB_KEY_NoSymbol) continue;
                    const LayoutKeyPress press{held, code};
                    if (isDeadKeysym(keysym)) {
                        deadKeys.try_emplace(keysym, press);
                    } else if (const uint32_t character = xkb_keysym_to_utf32(keysym);
                               character != 0) {
                        characters.try_emplace(static_cast<char32_t>(character), press);
                    }
                }
            }
        }
    }
}

std::optional<LayoutKeyPress> LayoutTextTranslator::direct(char32_t scalar, bool capsLock) const {
    const auto& map = capsLock ? byCharacterCaps : byCharacter;
    auto it = map.find(scalar);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<LayoutKeyPress> LayoutTextTranslator::deadKey(uint32_t keysym, bool capsLock) const {
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    const auto& map = capsLock ? byDeadKeysymCaps : byDeadKeysym;
    auto it = map.find(keysym);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

LayoutTextTranslator::Translation LayoutTextTranslator::translate(std::u32string_view scalars,
                                                                  bool capsLock) const {
    const auto direct = [this, capsLock](char32_t scalar) {
        return this->direct(scalar, capsLock);
    };
    const auto deadKey = [this, capsLock](uint32_t keysym) {
        return this->deadKey(keysym, capsLock);
    };
    Translation out;
    auto fail = [&](char32_t scalar) {
        out.presses.clear();
        out.unreachable = scalar;
        return out;
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t scalar = scalars[i];
        // A letter followed by a mark the layout has only as a dead key: the dead key first.
        if (i + 1 < scalars.size() && platform::unicode::isCombiningMark(scalars[i + 1]) &&
            !direct(scalars[i + 1])) {
            const auto dead = deadKey(deadKeysymOfMark(scalars[i + 1]));
            const auto base = direct(scalar);
            if (!dead || !base) return fail(!base ? scalar : scalars[i + 1]);
            out.presses.push_back(*dead);
            out.presses.push_back(*base);
            ++i;
            continue;
        }
        if (auto press = direct(scalar)) {
            out.presses.push_back(*press);
            continue;
        }
        // A precomposed letter of one base and one mark: dead key, then the base.
        const std::u32string parts = platform::unicode::canonicalDecomposition(scalar);
        if (parts.size() == 2) {
            const auto dead = deadKey(deadKeysymOfMark(parts[1]));
            const auto base = direct(parts[0]);
            if (dead && base) {
                out.presses.push_back(*dead);
                out.presses.push_back(*base);
                continue;
            }
        }
        // An ASCII accent on a layout whose accent key is dead: the dead key, then Space.
        const auto dead = deadKey(deadKeysymOfSpacingAccent(scalar));
        const auto space = direct(U' ');
        if (dead && space) {
            out.presses.push_back(*dead);
            out.presses.push_back(*space);
            continue;
        }
        return fail(scalar);
    }
    return out;
}

std::optional<std::vector<LayoutKeyPress>> LayoutTextTranslator::presses(char32_t scalar,
                                                                         bool capsLock) const {
    Translation translation = translate(std::u32string_view(&scalar, 1), capsLock);
    if (translation.unreachable) return std::nullopt;
    return std::move(translation.presses);
}

}  // namespace vellox::probe
