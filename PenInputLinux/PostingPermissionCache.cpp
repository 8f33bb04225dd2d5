/*
 * Answers whether input can be posted by trying the uinput node first and XTest over a kept X
 * connection second. Both ways of asking share answerWaiting, which makes each answer under
 * answering_ and waits for a connection only after letting that lock go. An async task makes the
 * connection and fills a Connecting; a later pass or call that finds the future ready takes the
 * result up.
 */
#include "PenInputLinux/PostingPermissionCache.h"

#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/XConnection.h"

#include <pthread.h>

#include <chrono>
#include <utility>

namespace vellox::probe {

PostingPermissionCache::PostingPermissionCache(EventBackendPlaces places,
                                               std::optional<bool> x11Session)
    : places_(std::move(places)),
      x11Session_(x11Session.value_or(KeyboardLayoutNames::sessionIsX11())) {}

PostingPermissionCache::~PostingPermissionCache() = default;

void PostingPermissionCache::setUinputWatched(bool watched) {
    uinputWatched_.store(watched);
    // Stale either way: a change made before the watch began was reported to nobody, so the node
    // is read once more.
    uinputStale_.store(true);
}

void PostingPermissionCache::uinputMayHaveChanged() {
    uinputStale_.store(true);
}

void PostingPermissionCache::setEndsWithXServer(bool ends) {
    endsWithXServer_.store(ends);
}

void PostingPermissionCache::setNotices(Notices notices) {
    std::lock_guard lock(noticesMutex_);
    notices_ = std::move(notices);
}

PostingReach PostingPermissionCache::reach() {
    return answerWaiting(true);
}

PostingReach PostingPermissionCache::reachNow() {
    return answerWaiting(false);
}

PostingReach PostingPermissionCache::answerWaiting(bool waits) {
    std::optional<std::string> say;
    PostingReach reach = PostingReach::none;
    for (;;) {
        std::shared_future<void> pending;
        {
            std::lock_guard lock(answering_);
            reach = answer(say, pending);
            // A waiting asker goes round again until nothing is pending. One that does not wait
            // leaves with the answer as it stands, unless no answer was ever given.
            if (!pending.valid() || (!waits && answered_)) {
                answered_ = true;
                break;
            }
        }
        // Other askers are answered meanwhile.
        pending.wait();
    }
    // Said once answering_ is free, but under noticesMutex_, so the notice itself must not call
    // setNotices.
    if (say) {
        std::lock_guard lock(noticesMutex_);
        if (notices_) notices_(true, *say);
    }
    return reach;
}

PostingReach PostingPermissionCache::answer(std::optional<std::string>& say,
                                            std::shared_future<void>& pending) {
    // The flag is cleared before the node is opened, so a change seen meanwhile is read again.
    if (!uinputWatched_.load() || uinputStale_.exchange(false))
        uinputWritable_ = uinputWritable(places_.uinputPath);
    // A writable node settles the answer, so no X connection is started or checked.
    if (uinputWritable_) {
        fromWatchedNode_.store(uinputWatched_.load());
        return PostingReach::full;
    }
    const bool xtest = xtestAnswers(say, pending);
    // No live connection: the server may yet come, so that answer is asked again.
    fromWatchedNode_.store(uinputWatched_.load() && endsWithXServer_.load() && x_ != nullptr);
    return postingReach(false, xtest, x11Session_);
}

bool PostingPermissionCache::answersWatched() const {
    return fromWatchedNode_.load();
}

bool PostingPermissionCache::xtestAnswers(std::optional<std::string>& say,
                                          std::shared_future<void>& pending) {
    if (x_ && x_->lost()) {
        x_.reset();
        xtest_ = false;
        xServerGone_.store(true);
    }
    if (!x_) {
        if (!connecting_) {
            // After a loss only a server the sink would take up answers for it, and only such a
            // one is sent anything.
            auto next = std::make_shared<Connecting>();
            // xServerGone_ stays set until a connection is taken up, so after a failed reopen the
            // next attempt is a reopen too.
            next->reopen = xServerGone_.load();
            // The task holds its own share of next and a copy of the display name, so it runs
            // without answering_ and touches no member.
            std::packaged_task<void()> make([next, display = places_.xDisplay] {
                pthread_setname_np(pthread_self(), "vellox.xcheck");
                next->opening =
                    next->reopen ? XConnection::reopen(display) : XConnection::connect(display);
                next->xtest = next->opening.connection && next->opening.connection->hasXTest();
            });
            connected_ = make.get_future().share();
            // Assigning over an earlier async future waits for its thread, but connecting_ is only
            // empty once that thread's work was taken up, so the wait is short.
            connector_ = std::async(std::launch::async, std::move(make));
            connecting_ = std::move(next);
        }
        if (connected_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            takeConnection(say);
        } else {
            pending = connected_;
        }
    }
    // An answer given while the reopening is still pending counts as well.
    if (xServerGone_.load()) lossAnswered_.store(true);
    return xtest_;
}

void PostingPermissionCache::takeConnection(std::optional<std::string>& say) {
    // Emptied whatever the outcome, so after a failure the next answer starts a new attempt.
    const std::shared_ptr<Connecting> made = std::exchange(connecting_, nullptr);
    XConnection::Opening& opening = made->opening;
    if (made->reopen) {
        // Uses the name kept from the last good connection, as a refused opening leaves none in
        // x_.
        if (opening.refusedUser && !refusalSaid_) say = serverRefusal(xName_, *opening.refusedUser);
        if (opening.refusedUser) refusalSaid_ = true;
    }
    x_ = std::move(opening.connection);
    xtest_ = made->xtest;
    if (x_) {
        xName_ = x_->name();
        xServerGone_.store(false);
        refusalSaid_ = false;
    }
}

}  // namespace vellox::probe
