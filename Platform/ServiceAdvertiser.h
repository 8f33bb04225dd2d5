#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vellox::platform {

// One DNS-SD service: an instance name, a type such as "_vellox._udp" (no domain) and a port. No
// TXT record.
struct AdvertisedService {
    std::string name;
    std::string type;
    uint16_t port = 0;

    bool operator==(const AdvertisedService&) const = default;
};

// Makes a service known on the local network (multicast DNS) so that iPads find the computer.
// When another host already uses the name, the advertiser picks the next free one the way the
// network's other members expect ("Name #2", "Name #3", ...) and tells the new name.
//
// Lives on the queue it was made for: its operations are called there and the state handler
// runs there, never from inside the operation that caused it.
class ServiceAdvertiser {
public:
    enum class State : uint8_t {
        registering,  // the responder is announcing it (or waiting for the name to be free)
        registered,   // announced under the name given with the state
        failed,       // the responder refused the service; nothing is announced
        waiting,      // no responder runs; the service is announced once one starts
    };
    // name: the instance name in use (it differs from the asked one after a collision); text: why
    // it failed or waits, empty otherwise.
    using StateHandler =
        std::function<void(State state, const std::string& name, const std::string& text)>;

    virtual ~ServiceAdvertiser() = default;

    // Announces the service in place of any announced before. A responder that is not running yet
    // is waited for; one that restarts gets the service again.
    virtual void advertise(AdvertisedService service, StateHandler handler) = 0;
    // Takes the service off the network; the handler is not called any more. Nothing when none is
    // announced.
    virtual void withdraw() = 0;
};

}  // namespace vellox::platform
