#include "PenInputLinux/XkbKeyboardReader.h"

#include "PenInputLinux/XConnection.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace vellox::probe {

namespace {

std::string textOf(xkb_keymap* keymap) {
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return {};
    std::string copy = text;
    std::free(text);
    return copy;
}

}  // namespace

struct XkbKeyboardReader::Handles {
    // Connected, and every wait on it bounded, as the event layer's own connections are.
    std::unique_ptr<XConnection> x;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    std::string keymapText;  // of the keymap first read
    int32_t device = -1;
    ~Handles() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }

    // The core keyboard's device and keymap on `connection`: whether the server gave both.
    bool read(XConnection& connection, int32_t& readDevice, xkb_keymap*& readKeymap) {
        readDevice = -1;
        readKeymap = nullptr;
        const bool answered = connection.speakThrough([&](xcb_connection_t* c) {
            if (!xkb_x11_setup_xkb_extension(
                    c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
                return;
            readDevice = xkb_x11_get_core_keyboard_device_id(c);
            if (readDevice < 0) return;
            readKeymap =
                xkb_x11_keymap_new_from_device(context, c, readDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
        });
        if (answered && readKeymap) return true;
        if (readKeymap) xkb_keymap_unref(readKeymap);
        readKeymap = nullptr;
        return false;
    }

    // A connection that ended (the server went away, or stood silent past the bound) is made
    // again once a server answers under the name with the keymap first read: the layouts of
    // another keymap are numbered otherwise. Whether the connection is usable now.
    bool reattached() {
        if (!x->lost()) return true;
        auto next = XConnection::reopen(x->name()).connection;
        if (!next) return false;
        int32_t nextDevice = -1;
        xkb_keymap* nextKeymap = nullptr;
        if (!read(*next, nextDevice, nextKeymap)) return false;
        const bool same = textOf(nextKeymap) == keymapText;
        xkb_keymap_unref(nextKeymap);
        if (!same) return false;
        x = std::move(next);
        device = nextDevice;
        return true;
    }
};

std::unique_ptr<XkbKeyboardReader> XkbKeyboardReader::open(const std::string& xDisplay) {
    auto handles = std::make_unique<Handles>();
    handles->x = XConnection::open(xDisplay);
    if (!handles->x) return nullptr;
    handles->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!handles->context) return nullptr;
    xkb_context_set_log_level(handles->context, XKB_LOG_LEVEL_CRITICAL);
    if (!handles->read(*handles->x, handles->device, handles->keymap)) return nullptr;
    handles->keymapText = textOf(handles->keymap);
    return std::unique_ptr<XkbKeyboardReader>(new XkbKeyboardReader(std::move(handles)));
}

XkbKeyboardReader::XkbKeyboardReader(std::unique_ptr<Handles> handles)
    : handles(std::move(handles)) {}

XkbKeyboardReader::~XkbKeyboardReader() = default;

std::optional<uint32_t> XkbKeyboardReader::currentLayout() {
    if (!handles->reattached()) return std::nullopt;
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
    if (handles->keymapText.empty()) return std::nullopt;
    KeyboardLayoutNames names;
    names.keymap = handles->keymapText;
    names.layoutIndex = *layout;
    if (const char* name = xkb_keymap_layout_get_name(handles->keymap, *layout))
        names.layout = name;
    names.source = "the X server";
    return names;
}

}  // namespace vellox::probe
