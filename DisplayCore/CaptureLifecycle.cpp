/*
 * Keeps at most one capture in progress by answering each wish or completion with the next
 * command, if any. A wish that changes during a start or stop is only recorded; didStart and
 * didStop then act on the wish passed to them, not on the recorded one.
 */
#include "DisplayCore/CaptureLifecycle.h"

namespace vellox::display {

using Kind = CaptureLifecycle::State::Kind;

CaptureLifecycle::Effect CaptureLifecycle::beginStart() {
    ++nextToken_;
    state_ = {Kind::starting, nextToken_};
    return {Effect::Kind::start, nextToken_};
}

std::optional<CaptureLifecycle::Effect> CaptureLifecycle::setWant(bool wish) {
    want_ = wish;
    if (state_.kind == Kind::running && !wish) {
        state_.kind = Kind::stopping;
        return Effect{Effect::Kind::stop, state_.token};
    }
    if (state_.kind == Kind::idle && wish) return beginStart();
    // A pending start or stop acts on the wish when it completes.
    return std::nullopt;
}

std::optional<CaptureLifecycle::Effect> CaptureLifecycle::didStart(uint64_t token, bool started,
                                                                   bool wish) {
    // A completion counts only for the start now pending; an older token is ignored.
    if (state_.kind != Kind::starting || state_.token != token) return std::nullopt;
    if (!started) {
        state_ = {};
        // Clearing the wish means a failed start is not retried until setWant(true) is called.
        want_ = false;
        return std::nullopt;
    }
    state_ = {Kind::running, token};
    want_ = wish;
    if (!wish) {
        state_.kind = Kind::stopping;
        return Effect{Effect::Kind::stop, token};
    }
    return std::nullopt;
}

std::optional<CaptureLifecycle::Effect> CaptureLifecycle::didStop(uint64_t token, bool wish) {
    // Running is accepted as well, so a capture that ends without a stop command is handled.
    if ((state_.kind != Kind::running && state_.kind != Kind::stopping) || state_.token != token)
        return std::nullopt;
    state_ = {};
    want_ = wish;
    if (wish) return beginStart();
    return std::nullopt;
}

}  // namespace vellox::display
