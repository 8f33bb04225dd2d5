#pragma once

#include "PenInputLinux/EventBackend.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vellox::probe {

class XConnection;

// Whether input can be posted, cheap enough to ask every half second: the uinput node is opened
// again only after it may have changed hands (an inotify watch on its folder says so through
// uinputMayHaveChanged), and the X connection that answers for XTest is kept, opened again only
// once the server has hung up on it. Until told the node is watched, every answer opens the node
// again. Any thread may ask; answers are made one at a time.
class PostingPermissionCache {
public:
    explicit PostingPermissionCache(EventBackendPlaces places = {});
    ~PostingPermissionCache();
    PostingPermissionCache(const PostingPermissionCache&) = delete;
    PostingPermissionCache& operator=(const PostingPermissionCache&) = delete;

    bool canPost();

    // From the watch of the node's folder: whether it watches, and each change it sees.
    void setUinputWatched(bool watched);
    void uinputMayHaveChanged();

private:
    bool xtestAnswers();

    const EventBackendPlaces places_;
    std::atomic<bool> uinputWatched_{false};
    std::atomic<bool> uinputStale_{true};
    std::mutex answering_;  // the cached answers below
    bool uinputWritable_ = false;
    std::unique_ptr<XConnection> x_;
    bool xtest_ = false;
};

}  // namespace vellox::probe
