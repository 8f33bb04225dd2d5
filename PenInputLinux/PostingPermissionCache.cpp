#include "PenInputLinux/PostingPermissionCache.h"

#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/XConnection.h"

namespace vellox::probe {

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
    if (x_ && x_->lost()) {
        x_.reset();
        xServerGone_.store(true);
    }
    if (!x_) {
        x_ = XConnection::open(places_.xDisplay);
        // After a loss only a server the sink would take up answers for it.
        if (x_ && xServerGone_.load() && !postsToServerOf(x_->serverUser())) x_.reset();
        xtest_ = x_ && x_->hasXTest();
        if (x_) xServerGone_.store(false);
    }
    return xtest_;
}

}  // namespace vellox::probe
