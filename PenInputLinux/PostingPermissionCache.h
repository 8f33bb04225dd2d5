#pragma once

#include "PenInputLinux/EventBackend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace vellox::probe {

class XConnection;

// Whether input can be posted, cheap enough to ask every half second: the uinput node is opened
// again only after it may have changed hands (an inotify watch on its folder says so through
// uinputMayHaveChanged), and the X connection that answers for XTest is kept, opened again only
// once the server has hung up on it. Until told the node is watched, every answer opens the node
// again. Any thread may ask; answers are made one at a time.
//
// Only the node is watched: an answer that came from XTest (the node not writable) can change
// without a word when the X server goes, so answersWatched() is false then and the asker polls,
// unless the owner says it goes with that server itself (a program whose windows are on it ends
// when the server does).
class PostingPermissionCache {
public:
    // x11Session: whether the desktop is an X11 session rather than Wayland; none: from the
    // environment.
    explicit PostingPermissionCache(EventBackendPlaces places = {},
                                    std::optional<bool> x11Session = std::nullopt);
    ~PostingPermissionCache();
    PostingPermissionCache(const PostingPermissionCache&) = delete;
    PostingPermissionCache& operator=(const PostingPermissionCache&) = delete;

    bool canPost() { return probe::canPost(reach()); }
    PostingReach reach();
    // Whether the last answer changes only when the watch of the node says so.
    bool answersWatched() const;

    // From the watch of the node's folder: whether it watches, and each change it sees.
    void setUinputWatched(bool watched);
    void uinputMayHaveChanged();
    // Whether the asker ends with the X server that XTest answers from, so that an answer from a
    // live connection to it stands while the node's watch says nothing.
    void setEndsWithXServer(bool ends);
    // The last answer came without an X server because the one XTest answered from went away
    // and none of this user's answers under its name now (the sink takes up no other user's).
    bool xServerGone() const { return xServerGone_.load(); }

private:
    bool xtestAnswers();

    const EventBackendPlaces places_;
    const bool x11Session_;
    std::atomic<bool> uinputWatched_{false};
    std::atomic<bool> endsWithXServer_{false};
    std::atomic<bool> uinputStale_{true};
    std::mutex answering_;  // the cached answers below
    bool uinputWritable_ = false;
    std::unique_ptr<XConnection> x_;
    bool xtest_ = false;
    std::atomic<bool> fromWatchedNode_{false};
    std::atomic<bool> xServerGone_{false};
};

}  // namespace vellox::probe
