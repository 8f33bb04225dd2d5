#include "Platform/MemoryServiceAdvertiser.h"

namespace vellox::platform {

void MemoryServiceAdvertiser::advertise(AdvertisedService service, StateHandler) {
    history_.push_back(service);
    current_ = std::move(service);
}

void MemoryServiceAdvertiser::withdraw() {
    if (!current_) return;
    current_.reset();
    ++withdrawals_;
}

}  // namespace vellox::platform
