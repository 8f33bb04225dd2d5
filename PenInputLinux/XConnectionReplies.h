#pragma once

// What XConnection's sources share: bounded waits for replies, and replies owned and measured.
#include "PenInputLinux/SocketWatchdog.h"
#include "PenInputLinux/XConnection.h"

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdlib>

namespace vellox::probe {

// While it lives, a wait on the server ends at the connection's bound.
class XConnection::Bounded {
public:
    explicit Bounded(const XConnection& x) : watchdog(*x.watchdog) { watchdog.arm(x.waitBound); }
    ~Bounded() { watchdog.disarm(); }
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;

private:
    SocketWatchdog& watchdog;
};

namespace xreplies {

// Owns one reply (freed with it); empty when the request failed.
template <typename T> struct Reply {
    T* value;
    explicit Reply(T* reply) : value(reply) {}
    ~Reply() { std::free(value); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

template <typename T> Reply<T> reply(T* value, xcb_generic_error_t* error) {
    std::free(error);
    return Reply<T>(value);
}

// The bytes a reply came in: its fixed 32 and the length it gives for the rest.
template <typename T> std::size_t replySize(const T* reply) {
    return 32 + std::size_t{reply->length} * 4;
}

}  // namespace xreplies

}  // namespace vellox::probe
