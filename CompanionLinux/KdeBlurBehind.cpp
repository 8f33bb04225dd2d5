/*
 * Sets or deletes the blur property on a window over an xcb connection of its own. open() makes
 * the connection and hands it to the object, whose Impl disconnects it on destruction. offered()
 * and request() both begin with a round trip to the server for the atom, so no answer is kept
 * between calls.
 */
#include "CompanionLinux/KdeBlurBehind.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vellox::companion {

namespace {

constexpr const char* blurAtomName = "_KDE_NET_WM_BLUR_BEHIND_REGION";

}  // namespace

struct KdeBlurBehind::Impl {
    xcb_connection_t* connection = nullptr;

    ~Impl() {
        if (connection) xcb_disconnect(connection);
    }

    // The atom when some client (the window manager) has made it; 0 otherwise.
    xcb_atom_t existingAtom() const {
        // The 1 is only_if_exists: the server answers XCB_ATOM_NONE rather than creating the atom,
        // which would make later checks succeed with no effect behind them.
        const auto cookie = xcb_intern_atom(connection, 1, std::strlen(blurAtomName), blurAtomName);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
};

KdeBlurBehind::KdeBlurBehind(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KdeBlurBehind::~KdeBlurBehind() = default;

std::unique_ptr<KdeBlurBehind> KdeBlurBehind::open(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    impl->connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, and that too must be disconnected; Impl's
    // destructor does so on this return.
    if (xcb_connection_has_error(impl->connection) != 0) return nullptr;
    return std::unique_ptr<KdeBlurBehind>(new KdeBlurBehind(std::move(impl)));
}

bool KdeBlurBehind::offered() const {
    return impl_->existingAtom() != XCB_ATOM_NONE;
}

bool KdeBlurBehind::request(uint32_t window, bool on) {
    const xcb_atom_t atom = impl_->existingAtom();
    if (atom == XCB_ATOM_NONE || window == 0) return false;
    xcb_void_cookie_t cookie;
    if (on) {
        // No rectangles: the whole window.
        cookie = xcb_change_property_checked(impl_->connection, XCB_PROP_MODE_REPLACE, window, atom,
                                             XCB_ATOM_CARDINAL, 32, 0, nullptr);
    } else {
        cookie = xcb_delete_property_checked(impl_->connection, window, atom);
    }
    // Waits for the server's verdict, so a window already destroyed gives an error and false.
    xcb_generic_error_t* error = xcb_request_check(impl_->connection, cookie);
    std::free(error);
    return error == nullptr;
}

}  // namespace vellox::companion
