/*
 * Passes path reports to one handler through the queue; the posted item holds the shared State
 * weakly and decides only when it runs whether to deliver.
 */
#include "Platform/MemoryPathMonitor.h"

namespace vellox::platform {

struct MemoryPathMonitor::State {
    Handler handler;
    bool started = false;
    bool cancelled = false;
};

MemoryPathMonitor::MemoryPathMonitor(SerialQueue& queue, PathReport initial)
    : queue_(queue), initial_(std::move(initial)), state_(std::make_shared<State>()) {}

void MemoryPathMonitor::start(Handler handler) {
    if (state_->started || state_->cancelled) return;
    state_->handler = std::move(handler);
    state_->started = true;
    // Posted like any later report, so the handler does not run inside start().
    report(initial_);
}

void MemoryPathMonitor::cancel() {
    state_->cancelled = true;
    state_->handler = nullptr;
}

void MemoryPathMonitor::report(PathReport report) {
    // A report made before start() is still delivered if start() has been called by the time this
    // item runs.
    queue_.post([weak = std::weak_ptr<State>(state_), report = std::move(report)] {
        auto state = weak.lock();
        if (!state || !state->started || state->cancelled || !state->handler) return;
        state->handler(report);
    });
}

bool MemoryPathMonitor::isStarted() const {
    return state_->started;
}

bool MemoryPathMonitor::isCancelled() const {
    return state_->cancelled;
}

}  // namespace vellox::platform
