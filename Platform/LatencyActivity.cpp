/*
 * Backs the in-memory activity with a counter: begin() adds one, and destroying the hold it
 * returns takes one away.
 */
#include "Platform/LatencyActivity.h"

namespace vellox::platform {

namespace {

class MemoryHold final : public LatencyActivity::Hold {
public:
    explicit MemoryHold(std::function<void()> end) : end_(std::move(end)) {}
    ~MemoryHold() override { end_(); }

private:
    std::function<void()> end_;
};

}  // namespace

std::unique_ptr<LatencyActivity::Hold> MemoryLatencyActivity::begin(std::string_view reason) {
    // A refused begin leaves both the count and the reasons untouched.
    if (refuse) return nullptr;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->held;
        state_->reasons.emplace_back(reason);
    }
    // The hold shares ownership of the state, so it may outlive the activity that began it.
    return std::make_unique<MemoryHold>([state = state_] {
        std::lock_guard lock(state->mutex);
        --state->held;
    });
}

int MemoryLatencyActivity::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

std::vector<std::string> MemoryLatencyActivity::reasons() const {
    std::lock_guard lock(state_->mutex);
    return state_->reasons;
}

}  // namespace vellox::platform
