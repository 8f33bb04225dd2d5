/*
 * Keeps the announced service and its handler in step: advertise() replaces both, withdraw()
 * clears both.
 */
#include "Platform/MemoryServiceAdvertiser.h"

namespace vellox::platform {

void MemoryServiceAdvertiser::advertise(AdvertisedService service, StateHandler handler) {
    history_.push_back(service);
    current_ = std::move(service);
    handler_ = std::move(handler);
}

void MemoryServiceAdvertiser::withdraw() {
    handler_ = {};
    if (!current_) return;
    current_.reset();
    ++withdrawals_;
}

void MemoryServiceAdvertiser::report(State state, const std::string& text) {
    if (handler_ && current_) {
        // Calls a copy, since the handler may advertise or withdraw and so replace handler_ while
        // it runs.
        auto handler = handler_;
        handler(state, current_->name, text);
    }
}

}  // namespace vellox::platform
