// The server's keyboard as XConnection reads and borrows it: which modifiers are Alt and Super,
// and text typed through keycodes no keyboard sends, mapped for the moment and given back on close.
#include "PenInputLinux/X11Headers.h"
#include "PenInputLinux/XConnection.h"
#include "PenInputLinux/XConnectionReplies.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vellox::probe {

using xreplies::reply;
using xreplies::replySize;

void XConnection::readModifierRoles() {
    if (!usable()) return;
    const Bounded bounded(*this);
    const auto modifiers =
        reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), nullptr);
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int low = setup->min_keycode;
    const int count = setup->max_keycode - low + 1;
    const auto keyboard =
        reply(xcb_get_keyboard_mapping_reply(
                  c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(low), count), nullptr),
              nullptr);
    if (!modifiers || !keyboard) return;
    const int perModifier = modifiers->keycodes_per_modifier;
    const int perKeycode = keyboard->keysyms_per_keycode;
    // Read only what the replies hold.
    if (replySize(modifiers.value) < sizeof *modifiers.value + 8u * perModifier ||
        replySize(keyboard.value) <
            sizeof *keyboard.value + std::size_t{4} * perKeycode * static_cast<std::size_t>(count))
        return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.value);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keyboard.value);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const int code = codes[modifier * perModifier + i];
            if (code < low || code >= low + count || perKeycode == 0) continue;
            // The first symbol of the key, as the server's core keymap has it.
            const xcb_keysym_t sym = syms[(code - low) * perKeycode];
            if (sym == XK_Alt_L || sym == XK_Alt_R) altMask |= 1u << modifier;
            if (sym == XK_Super_L || sym == XK_Super_R) superMask |= 1u << modifier;
        }
    }
}

bool XConnection::typeKeysyms(std::span<const unsigned long> keysyms) {
    if (!usable()) return false;
    const Bounded bounded(*this);
    if (!spareKeycodes) {
        spareKeycodes.emplace();
        const int low = minKeycode(), high = maxKeycode();
        const auto keyboard =
            reply(xcb_get_keyboard_mapping_reply(
                      c,
                      xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(low),
                                               static_cast<uint8_t>(high - low + 1)),
                      nullptr),
                  nullptr);
        const int perKeycode = keyboard ? keyboard->keysyms_per_keycode : 0;
        if (keyboard && replySize(keyboard.value) >=
                            sizeof *keyboard.value + std::size_t{4} * perKeycode *
                                                         static_cast<std::size_t>(high - low + 1)) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keyboard.value);
            // Keycodes without any symbol: no keyboard of this server sends them.
            for (int code = high; code >= low; --code) {
                bool empty = true;
                for (int i = 0; i < perKeycode; ++i) {
                    if (syms[(code - low) * perKeycode + i] != 0) empty = false;
                }
                if (empty) spareKeycodes->push_back(code);
            }
        }
    }
    const std::vector<int>& spares = *spareKeycodes;
    if (spares.empty()) return false;
    if (!sync()) return false;

    std::size_t start = 0;
    while (start < keysyms.size()) {
        // Give each distinct keysym of this batch a keycode, as many as there are spares.
        std::vector<std::pair<unsigned long, int>> assigned;
        std::vector<int> batch;
        std::size_t end = start;
        for (; end < keysyms.size(); ++end) {
            auto found = std::find_if(assigned.begin(), assigned.end(),
                                      [&](const auto& a) { return a.first == keysyms[end]; });
            if (found != assigned.end()) {
                batch.push_back(found->second);
                continue;
            }
            if (assigned.size() == spares.size()) break;
            int keycode = spares[nextSpare++ % spares.size()];
            assigned.emplace_back(keysyms[end], keycode);
            batch.push_back(keycode);
        }
        for (const auto& [keysym, keycode] : assigned) {
            if (!usable()) return false;
            // Lower and upper case the same, so the shift state cannot change what is typed.
            const xcb_keysym_t mapping[2] = {static_cast<xcb_keysym_t>(keysym),
                                             static_cast<xcb_keysym_t>(keysym)};
            xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(keycode), 2, mapping);
            if (std::find(borrowedKeycodes.begin(), borrowedKeycodes.end(), keycode) ==
                borrowedKeycodes.end()) {
                borrowedKeycodes.push_back(keycode);
            }
        }
        if (!sync()) return false;
        for (int keycode : batch) {
            fakeKey(static_cast<unsigned>(keycode), true);
            fakeKey(static_cast<unsigned>(keycode), false);
        }
        if (!sync()) return false;
        start = end;
    }
    return true;
}

unsigned long keysymForScalar(char32_t scalar) {
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF)) return scalar;
    return 0x01000000ul | static_cast<unsigned long>(scalar);
}

}  // namespace vellox::probe
