#pragma once

#include "Platform/SerialQueue.h"
#include "Platform/ServiceAdvertiser.h"

#include <memory>

namespace vellox::platform {

// Announces the service through the system's Avahi daemon (over D-Bus, with libavahi-client) on
// every interface the daemon serves. Waits for a daemon that is not running yet and announces
// again when it restarts; on a name collision takes Avahi's next alternative name. Lives on its
// queue; Avahi's callbacks run there too.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    explicit AvahiServiceAdvertiser(SerialQueue& queue);
    ~AvahiServiceAdvertiser() override;

    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void advertise(AdvertisedService service, StateHandler handler) override;
    void withdraw() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellox::platform
