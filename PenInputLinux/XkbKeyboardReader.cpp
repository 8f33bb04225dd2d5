#include "PenInputLinux/XkbKeyboardReader.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace vellox::probe {

struct XkbKeyboardReader::Handles {
    xcb_connection_t* connection = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    int32_t device = -1;
    ~Handles() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
        if (connection) xcb_disconnect(connection);
    }
};

std::unique_ptr<XkbKeyboardReader> XkbKeyboardReader::open(const std::string& xDisplay) {
    auto handles = std::make_unique<Handles>();
    handles->connection = xcb_connect(xDisplay.empty() ? nullptr : xDisplay.c_str(), nullptr);
    if (xcb_connection_has_error(handles->connection)) return nullptr;
    if (!xkb_x11_setup_xkb_extension(
            handles->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    handles->device = xkb_x11_get_core_keyboard_device_id(handles->connection);
    if (handles->device < 0) return nullptr;
    handles->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!handles->context) return nullptr;
    xkb_context_set_log_level(handles->context, XKB_LOG_LEVEL_CRITICAL);
    handles->keymap = xkb_x11_keymap_new_from_device(handles->context, handles->connection,
                                                     handles->device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!handles->keymap) return nullptr;
    return std::unique_ptr<XkbKeyboardReader>(new XkbKeyboardReader(std::move(handles)));
}

XkbKeyboardReader::XkbKeyboardReader(std::unique_ptr<Handles> handles)
    : handles(std::move(handles)) {}

XkbKeyboardReader::~XkbKeyboardReader() = default;

std::optional<uint32_t> XkbKeyboardReader::currentLayout() {
    if (xcb_connection_has_error(handles->connection)) return std::nullopt;
    xkb_state* state =
        xkb_x11_state_new_from_device(handles->keymap, handles->connection, handles->device);
    if (!state) return std::nullopt;
    const uint32_t layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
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
