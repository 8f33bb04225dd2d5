#include "PenInputLinux/PostingPermissionCache.h"

#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/X11Headers.h"
#include "PenInputLinux/XConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace vellox::probe {

namespace {

// A server that went away leaves its socket hung up or at end of file. Only the socket is
// looked at: any Xlib call on a dead connection ends the process through its I/O error handler.
bool hungUp(const XConnection& connection) {
    const int fd = ConnectionNumber(connection.display());
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 0) <= 0) return false;
    if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte = 0;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

PostingPermissionCache::PostingPermissionCache(EventBackendPlaces places,
                                               std::optional<bool> x11Session)
    : places_(std::move(places)),
      x11Session_(x11Session.value_or(KeyboardLayoutNames::sessionIsX11())) {}

PostingPermissionCache::~PostingPermissionCache() = default;

void PostingPermissionCache::setUinputWatched(bool watched) {
    uinputWatched_.store(watched);
    uinputStale_.store(true);
}

void PostingPermissionCache::uinputMayHaveChanged() {
    uinputStale_.store(true);
}

void PostingPermissionCache::setEndsWithXServer(bool ends) {
    endsWithXServer_.store(ends);
}

PostingReach PostingPermissionCache::reach() {
    std::lock_guard lock(answering_);
    // The flag is cleared before the node is opened, so a change seen meanwhile is read again.
    if (!uinputWatched_.load() || uinputStale_.exchange(false))
        uinputWritable_ = uinputWritable(places_.uinputPath);
    if (uinputWritable_) {
        fromWatchedNode_.store(uinputWatched_.load());
        return PostingReach::full;
    }
    const bool xtest = xtestAnswers();
    // No live connection: the server may yet come, so that answer is asked again.
    fromWatchedNode_.store(uinputWatched_.load() && endsWithXServer_.load() && x_ != nullptr);
    return postingReach(false, xtest, x11Session_);
}

bool PostingPermissionCache::answersWatched() const {
    return fromWatchedNode_.load();
}

bool PostingPermissionCache::xtestAnswers() {
    if (x_ && hungUp(*x_)) {
        // Closing would sync with the server that is gone, which ends the process; the dead
        // connection is kept aside instead, never closed, once per server lost.
        static auto* const lost = new std::vector<std::unique_ptr<XConnection>>;
        lost->push_back(std::move(x_));
    }
    if (!x_) {
        x_ = XConnection::open(places_.xDisplay);
        xtest_ = x_ && x_->hasXTest();
    }
    return xtest_;
}

}  // namespace vellox::probe
