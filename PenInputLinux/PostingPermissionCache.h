#pragma once

#include "PenInputLinux/EventBackend.h"
#include "PenInputLinux/InheritingMutex.h"
#include "PenInputLinux/PostingThread.h"
#include "PenInputLinux/XConnection.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellox::probe {

// Whether input can be posted, cheap enough to ask every half second: the uinput node is opened
// again only after it may have changed hands (an inotify watch on its folder says so through
// uinputMayHaveChanged), and the X connection that answers for XTest is kept, opened again only
// once the server has hung up on it. Until told the node is watched, every answer opens the node
// again. Any thread may ask; answers are made one at a time.
//
// The receiver asks on its queue, which never waits on an X server: only the first answer waits
// for the connection it needs (a program asks once as it starts). Every connection is made on a
// thread of its own ("vellox.xcheck", at the pen's priority), and a later answer waits for it at
// most `answerWait` (not at all from a thread it runs below): until it is made XTest is not taken
// to answer, as with no server, and the first answer after it says it does.
//
// Only the node is watched: an answer that came from XTest (the node not writable) can change
// without a word when the X server goes, so answersWatched() is false then and the asker polls,
// unless the owner says it goes with that server itself (a program whose windows are on it ends
// when the server does).
//
// After the server goes, only a local one that runs as this user or root answers for XTest, as
// only such a one is taken up by the sink; nothing is sent to any other. One of another user's is
// said once through the notices, in the sink's words, until one of this user's answers again,
// however many servers the other user starts meanwhile.
class PostingPermissionCache {
public:
    // x11Session: whether the desktop is an X11 session rather than Wayland; none: from the
    // environment.
    explicit PostingPermissionCache(EventBackendPlaces places = {},
                                    std::optional<bool> x11Session = std::nullopt);

    // What a later answer waits for a new X connection: one that answers is made within it.
    static constexpr std::chrono::milliseconds answerWait{20};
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
    // Whether an answer since the last call came without an X server for that reason (the asker
    // turned input off for it and said why).
    bool takeXServerLossAnswered() { return lossAnswered_.exchange(false); }
    // Where a server that is not taken up is said (problem: true), on the thread that asked.
    using Notices = std::function<void(bool problem, const std::string& line)>;
    void setNotices(Notices notices);

private:
    PostingReach answer(std::optional<std::string>& say);
    // The refusal to say, if any, is left in `say` to be said once the answer is made.
    bool xtestAnswers(std::optional<std::string>& say);
    // Takes up the connection made off the askers' thread, once it is made; the refusal to say,
    // if any, is left in `say`.
    void takeConnection(std::optional<std::string>& say);

    const EventBackendPlaces places_;
    const bool x11Session_;
    std::atomic<bool> uinputWatched_{false};
    std::atomic<bool> endsWithXServer_{false};
    std::atomic<bool> uinputStale_{true};
    // The cached answers below; the receiver's queue takes it.
    InheritingMutex answering_;
    bool uinputWritable_ = false;
    std::unique_ptr<XConnection> x_;
    // The connection being made, and whether it is made after a loss (reopen).
    std::future<XConnection::Opening> connecting_;
    bool reopening_ = false;
    // An answer was made for XTest: later ones never wait for a connection.
    bool answeredXTest_ = false;
    bool xtest_ = false;
    std::atomic<bool> fromWatchedNode_{false};
    std::atomic<bool> xServerGone_{false};
    std::atomic<bool> lossAnswered_{false};
    // The display's name as the first connection resolved it.
    std::string xName_;
    // Another user's server was said since this user's last answered.
    bool refusalSaid_ = false;
    std::mutex noticesMutex_;
    Notices notices_;
    std::unique_ptr<PostingThread> connector_;  // last: it ends before what it makes with
};

}  // namespace vellox::probe
