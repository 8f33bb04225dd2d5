#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxLink/ControllerOwnership.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxReceiver/ReceiverServices.h"
#include "VelloxReceiver/Values/PenArrivalLog.h"
#include "VelloxReceiver/Values/ReceiverConfiguration.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellox::quic {
class TrustAuthority;
}  // namespace vellox::quic

namespace vellox::receiver {

// What a route (the cable's or the Wi-Fi one) tells the receiver that owns it: a proven iPad to
// admit, an opened payload, a link gone or to be dropped, an event for the app, and that the
// status changed. Called on the receiver queue, synchronously from inside the route's own work,
// so a route looks its state up again after each call.
class RouteOwner {
public:
    virtual ~RouteOwner() = default;

    // A proven, trusted iPad asks for a place in the pen input core; false when the core is full.
    // An endpoint evicted to make room is dropped before this returns.
    virtual bool admit(const ReceiverEndpoint& endpoint) = 0;
    // Whether this endpoint drives the pen now.
    virtual bool controls(const ReceiverEndpoint& endpoint) const = 0;
    // One payload of an admitted link, handled at `now`: a Display-mode request goes to the
    // Display routing, anything else to the pen input core. A pen packet's processing time is
    // measured from `since`.
    virtual void linkPayload(std::span<const uint8_t> bytes, const ReceiverEndpoint& endpoint,
                             uint64_t now, uint64_t since) = 0;
    // A pen sample of this endpoint is about to be handled at `now`: a receiver that stood still
    // first lets go of a pen whose quiet let-go fell due long ago, as it would have had it been
    // running.
    virtual void letGoIfStoodStill(const ReceiverEndpoint& endpoint, uint64_t now) = 0;
    // A link is gone: the core forgets its endpoint and what it held is released for `reason`.
    virtual void linkClosed(const ReceiverEndpoint& endpoint, std::string_view reason) = 0;
    // Another link must go (a Wi-Fi link whose pen a cable took over).
    virtual void dropLink(const ReceiverEndpoint& endpoint, const std::string& reason) = 0;
    virtual void emit(const ReceiverEvent& event) = 0;
    // The code an iPad typed was right but its pairing could not be kept, in words: said in the
    // status until Wi-Fi stops or another question comes.
    virtual void wifiPairingFailed(std::string text) = 0;
    virtual void publishStatus() = 0;
    // Loads this computer's link identity and the trust book when they are not loaded yet.
    virtual void loadIdentityAndTrust() = 0;

    void log(ReceiverLogLevel level, std::string text);
    void diagnostic(ReceiverDiagnostic line);
};

// This computer's link identity and the authority over the iPads it trusts: loaded by the
// receiver (the authority is replaced when every iPad is forgotten) and read by both routes at
// every use.
struct LinkCredentials {
    std::optional<quic::LinkIdentity> identity;
    std::shared_ptr<quic::TrustAuthority> trust;
};

// What a route shares with the receiver that owns it: the receiver's queue, its configuration
// and services as they stand, whether it runs, its live status (whose route fields the route
// keeps: `usb` and `versionGap`, or `wifi` and `wifiAdvertisement`), the controller claims of
// every link, the credentials and the pen arrival log. All of it is the receiver's and outlives
// the route; all of it is touched on the receiver queue only.
struct RouteContext {
    platform::SerialQueue& queue;
    RouteOwner& owner;
    const ReceiverConfiguration& configuration;
    const ReceiverServices& services;
    const bool& running;
    ReceiverStatus& status;
    link::ControllerOwnership<ReceiverEndpoint>& ownership;
    const LinkCredentials& credentials;
    PenArrivalLog& arrivals;
    // The receiver's life: a delayed step that fires once it is gone does nothing.
    std::weak_ptr<bool> life;

    // Stops the process when called off the receiver queue; `operation` names the caller.
    void requireOnQueue(const char* operation) const;
    // Runs the step only while the receiver lives, on its queue.
    std::function<void()> guarded(std::function<void()> step) const;
    // The folder the trusted-iPad list is kept in, to name where it fails; empty when the store
    // keeps it nowhere a person can go.
    std::string dataFolder() const;
};

}  // namespace vellox::receiver
