#include "PenInputLinux/XkbKeyboardReader.h"

#include "PenInputLinux/XConnection.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace vellox::probe {

struct XkbKeyboardReader::Handles {
    // Connected, and every wait on it bounded, as the event layer's own connections are.
    std::unique_ptr<XConnection> x;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    int32_t device = -1;
    ~Handles() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
};

std::unique_ptr<XkbKeyboardReader> XkbKeyboardReader::open(const std::string& xDisplay) {
    auto handles = std::make_unique<Handles>();
    handles->x = XConnection::open(xDisplay);
    if (!handles->x) return nullptr;
    handles->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!handles->context) return nullptr;
    xkb_context_set_log_level(handles->context, XKB_LOG_LEVEL_CRITICAL);
    Handles& h = *handles;
    const bool answered = h.x->speakThrough([&h](xcb_connection_t* connection) {
        if (!xkb_x11_setup_xkb_extension(
                connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return;
        h.device = xkb_x11_get_core_keyboard_device_id(connection);
        if (h.device < 0) return;
        h.keymap = xkb_x11_keymap_new_from_device(h.context, connection, h.device,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
    });
    if (!answered || !handles->keymap) return nullptr;
    return std::unique_ptr<XkbKeyboardReader>(new XkbKeyboardReader(std::move(handles)));
}

XkbKeyboardReader::XkbKeyboardReader(std::unique_ptr<Handles> handles)
    : handles(std::move(handles)) {}

XkbKeyboardReader::~XkbKeyboardReader() = default;

std::optional<uint32_t> XkbKeyboardReader::currentLayout() {
    xkb_state* state = nullptr;
    const bool answered = handles->x->speakThrough([this, &state](xcb_connection_t* connection) {
        state = xkb_x11_state_new_from_device(handles->keymap, connection, handles->device);
    });
    if (!state) return std::nullopt;
    const uint32_t layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
    if (!answered) return std::nullopt;
    return layout;
}

std::optional<KeyboardLayoutNames> XkbKeyboardReader::keymap() {
    const auto layout = currentLayout();
    if (!layout) return std::nullopt;
    char* text = xkb_keymap_get_as_string(handles->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return std::nullopt;
    KeyboardLayoutNames names;
    names.keymap = text;
    std::free(text);
    names.layoutIndex = *layout;
    if (const char* name = xkb_keymap_layout_get_name(handles->keymap, *layout))
        names.layout = name;
    names.source = "the X server";
    return names;
}

}  // namespace vellox::probe
