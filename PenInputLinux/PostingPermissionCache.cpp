#include "PenInputLinux/PostingPermissionCache.h"

#include "PenInputLinux/KeyboardLayoutNames.h"
#include "PenInputLinux/XConnection.h"

namespace vellox::probe {

PostingPermissionCache::PostingPermissionCache(EventBackendPlaces places,
                                               std::optional<bool> x11Session)
    : places_(std::move(places)),
      x11Session_(x11Session.value_or(KeyboardLayoutNames::sessionIsX11())),
      connector_(std::make_unique<PostingThread>("vellox.xcheck")) {}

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

void PostingPermissionCache::setNotices(Notices notices) {
    std::lock_guard lock(noticesMutex_);
    notices_ = std::move(notices);
}

PostingReach PostingPermissionCache::reach() {
    std::optional<std::string> say;
    const PostingReach reach = answer(say);
    if (say) {
        std::lock_guard lock(noticesMutex_);
        if (notices_) notices_(true, *say);
    }
    return reach;
}

PostingReach PostingPermissionCache::answer(std::optional<std::string>& say) {
    std::lock_guard lock(answering_);
    // The flag is cleared before the node is opened, so a change seen meanwhile is read again.
    if (!uinputWatched_.load() || uinputStale_.exchange(false))
        uinputWritable_ = uinputWritable(places_.uinputPath);
    if (uinputWritable_) {
        fromWatchedNode_.store(uinputWatched_.load());
        return PostingReach::full;
    }
    const bool xtest = xtestAnswers(say);
    // No live connection: the server may yet come, so that answer is asked again.
    fromWatchedNode_.store(uinputWatched_.load() && endsWithXServer_.load() && x_ != nullptr);
    return postingReach(false, xtest, x11Session_);
}

bool PostingPermissionCache::answersWatched() const {
    return fromWatchedNode_.load();
}

bool PostingPermissionCache::xtestAnswers(std::optional<std::string>& say) {
    if (x_ && x_->lost()) {
        x_.reset();
        xtest_ = false;
        xServerGone_.store(true);
    }
    if (!x_) {
        if (!connecting_.valid()) {
            // After a loss only a server the sink would take up answers for it, and only such a
            // one is sent anything.
            reopening_ = xServerGone_.load();
            auto made = std::make_shared<std::promise<XConnection::Opening>>();
            connecting_ = made->get_future();
            connector_->hand([made, display = places_.xDisplay, reopen = reopening_](auto) {
                made->set_value(reopen ? XConnection::reopen(display)
                                       : XConnection::connect(display));
            });
        }
        if (!answeredXTest_) {
            connecting_.wait();
        } else if (!connector_->runsBelowCaller()) {
            connecting_.wait_for(answerWait);
        }
        takeConnection(say);
    }
    answeredXTest_ = true;
    if (xServerGone_.load()) lossAnswered_.store(true);
    return xtest_;
}

void PostingPermissionCache::takeConnection(std::optional<std::string>& say) {
    if (connecting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    XConnection::Opening opening = connecting_.get();
    if (reopening_) {
        if (opening.refusedUser && !refusalSaid_) say = serverRefusal(xName_, *opening.refusedUser);
        if (opening.refusedUser) refusalSaid_ = true;
    }
    x_ = std::move(opening.connection);
    xtest_ = x_ && x_->hasXTest();
    if (x_) {
        xName_ = x_->name();
        xServerGone_.store(false);
        refusalSaid_ = false;
    }
}

}  // namespace vellox::probe
