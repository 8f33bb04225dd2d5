#pragma once

#include "PenInputLinux/EventBackend.h"
#include "PenInputLinux/InheritingMutex.h"
#include "PenInputLinux/XConnection.h"

#include <atomic>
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
// Every X connection is made on a thread of its own ("vellox.xcheck"). reach() waits for the one
// it needs, as a program's start or a tool's check may; reachNow() never waits on an X server,
// for the receiver's queue and the windows' thread: until the connection is made XTest is not
// taken to answer, as with no server, and the first answer after it says it does. The first
// answer of all waits either way (a program asks once as it starts).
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
    ~PostingPermissionCache();
    PostingPermissionCache(const PostingPermissionCache&) = delete;
    PostingPermissionCache& operator=(const PostingPermissionCache&) = delete;

    bool canPost() { return probe::canPost(reach()); }
    PostingReach reach();
    // Never waits on an X server, but for the first answer of all.
    bool canPostNow() { return probe::canPost(reachNow()); }
    PostingReach reachNow();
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
    // An X connection being made, and what it found once it is made.
    struct Connecting {
        bool reopen = false;  // after a loss
        XConnection::Opening opening;
        bool xtest = false;  // the server it connected to has XTest
    };

    // With `waits`, waits (outside the lock) for the connection the answer needs.
    PostingReach answerWaiting(bool waits);
    // The refusal to say, if any, is left in `say` to be said once the answer is made; the
    // connection it would wait for, if any, in `pending`.
    PostingReach answer(std::optional<std::string>& say, std::shared_future<void>& pending);
    bool xtestAnswers(std::optional<std::string>& say, std::shared_future<void>& pending);
    // Takes up what the connection made found.
    void takeConnection(std::optional<std::string>& say);

    const EventBackendPlaces places_;
    const bool x11Session_;
    std::atomic<bool> uinputWatched_{false};
    std::atomic<bool> endsWithXServer_{false};
    std::atomic<bool> uinputStale_{true};
    // The cached answers below; taken by the receiver's queue as well as by slower threads.
    InheritingMutex answering_;
    bool uinputWritable_ = false;
    std::unique_ptr<XConnection> x_;
    bool xtest_ = false;
    bool answered_ = false;
    std::shared_ptr<Connecting> connecting_;
    std::shared_future<void> connected_;  // ready once connecting_ is made
    std::future<void> connector_;         // the thread making it; waited for as the cache goes
    std::atomic<bool> fromWatchedNode_{false};
    std::atomic<bool> xServerGone_{false};
    std::atomic<bool> lossAnswered_{false};
    // The display's name as the first connection resolved it.
    std::string xName_;
    // Another user's server was said since this user's last answered.
    bool refusalSaid_ = false;
    std::mutex noticesMutex_;
    Notices notices_;
};

}  // namespace vellox::probe
