#pragma once

#include "Platform/ServiceAdvertiser.h"

#include <optional>
#include <vector>

namespace vellox::platform {

// The advertiser of the tests: remembers what is announced, touches no network and reports no
// state.
class MemoryServiceAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(AdvertisedService service, StateHandler handler) override;
    void withdraw() override;

    // What is announced now.
    const std::optional<AdvertisedService>& current() const { return current_; }
    // Every service ever asked for, in order.
    const std::vector<AdvertisedService>& history() const { return history_; }
    int withdrawals() const { return withdrawals_; }
    // Tells the announced service's handler of a state, as a responder would (on the queue, not
    // from inside advertise); nothing when nothing is announced.
    void report(State state, const std::string& text = {});

private:
    std::optional<AdvertisedService> current_;
    std::vector<AdvertisedService> history_;
    int withdrawals_ = 0;
    StateHandler handler_;
};

}  // namespace vellox::platform
