#pragma once

#include "VelloxLink/UsbLinkID.h"
#include "VelloxQUIC/CableLinks.h"
#include "VelloxReceiver/RouteOwner.h"
#include "VelloxReceiver/Values/ReceiverDiagnostic.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::usb {
class UsbLinkService;
struct UsbLinkEvent;
}  // namespace vellox::usb

namespace vellox::receiver {

// The cable route: the usbmuxd client, the identity exchange of every opened tunnel with the
// wired pairing offers, the devices attached and their connect failures, and the cable links'
// tick. A proven, trusted iPad is admitted through the owner, which gets its opened payloads; a
// link that closes or fails its proof is reported closed. The route sets the status's `usb` and
// `versionGap` and publishes after every event of the service.
//
// Lives on the receiver queue. The USB service shares it and calls back synchronously, possibly
// while the route is inside a call into it (a full outbox closes its tunnel at once): every such
// path looks the link up again afterwards.
class CableRoute {
public:
    using Cables = quic::CableLinks<usb::UsbLinkID, ReceiverEndpoint>;

    // The port the iPad app listens on, and this computer's link version.
    static constexpr uint16_t port = 47281;
    static constexpr uint16_t linkVersion = 2;
    static constexpr const char* clientVersion = "vellox-usb-1";
    // Logged once while usbmuxd is not running; on Linux it runs only while an Apple device is
    // plugged in.
    static constexpr std::string_view waitingText =
        "USB: waiting for usbmuxd (it starts when an iPad is plugged in)";

    explicit CableRoute(const RouteContext& receiver);
    ~CableRoute();

    CableRoute(const CableRoute&) = delete;
    CableRoute& operator=(const CableRoute&) = delete;

    // Starts the USB service when it is not running. Publishes nothing: the callers do.
    void start();
    // Forgets every cable link, stops the service and reports each link closed ("USB stopped").
    void stop();
    // The cable links' timeouts and trust changes, at the current time: a newly trusted iPad is
    // accepted, a forgotten one cut off. Publishes nothing.
    void tick();
    // The link identity and the trusted-iPad list are there to verify iPads with (again): the
    // refusals of links refused for want of them are taken back, so those iPads are tried again
    // at once, also one given up on until a re-plug. Publishes nothing.
    void verifyingAgain();

    // Seals the payloads for the link and queues them; false when the link is not established,
    // the service is not running or the outbox refused them.
    bool send(const std::vector<std::vector<uint8_t>>& payloads, const usb::UsbLinkID& link);
    // Forgets the link and closes its tunnel, with a log line; nothing for an unknown link.
    void drop(const usb::UsbLinkID& link, const std::string& reason);

    const Cables& cables() const { return cables_; }
    Cables& cables() { return cables_; }
    const usb::UsbLinkService* service() const { return usb_.get(); }
    // The devices attached on a cable and accepted, not yet detached.
    std::size_t devices() const { return devices_.size(); }
    bool attached(int64_t device) const { return devices_.contains(device); }
    // Those of them refused too often: each is tried again only once it is plugged in again.
    std::size_t devicesGivenUp() const { return givenUp_.size(); }
    // Whether some link is still proving itself (the receiver's tick then has work).
    bool proving() const { return cables_.count() > cables_.established(); }
    // The attached devices whose first connect since they were plugged in has had no answer yet:
    // whether Stylora is open on them is not known.
    std::size_t connecting() const { return unanswered_.size(); }
    // The links whose iPad is neither established nor known to wait to be paired: still proving
    // itself, or trusted and about to be accepted.
    std::size_t checking() const;

private:
    using Step = quic::CableLinkStep<ReceiverEndpoint>;

    void handle(const usb::UsbLinkEvent& event);
    void received(std::span<const uint8_t> bytes, const usb::UsbLinkID& link);
    void opened(const usb::UsbLinkID& link);
    // A pen packet the step delivers is measured from receivedAt.
    void apply(const Step& step, const usb::UsbLinkID& link, uint64_t receivedAt);
    // False when the core refused the link, which is then closed.
    bool admitted(const Step& step, const usb::UsbLinkID& link);
    // Forgets the link, reports it closed and closes or refuses its tunnel.
    void close(const usb::UsbLinkID& link, const std::string& reason, bool refuse);
    bool forget(const usb::UsbLinkID& link);
    void diagnostic(ReceiverDiagnostic::UsbStep step, std::optional<int64_t> device,
                    std::optional<std::string_view> detail = std::nullopt);

    RouteContext receiver_;
    std::unique_ptr<usb::UsbLinkService> usb_;
    bool stopping_ = false;
    // The log has said that usbmuxd is not running, since the last Listen it accepted.
    bool waitingSaid_ = false;
    Cables cables_;
    // The step of the payload being handled, kept so that its storage is reused.
    Step step_;
    bool stepBusy_ = false;
    std::set<int64_t> devices_;
    // Attached devices not yet answered by a first connect (refused or opened).
    std::set<int64_t> unanswered_;
    // Connect failures per device since it was attached or its last tunnel opened.
    std::map<int64_t, int64_t> failures_;
    // Links refused per device because this computer had no identity or list to verify its iPad
    // with, since it was attached: refusals a trust change takes back.
    std::map<int64_t, int64_t> refusedUnverified_;
    // The devices refused too often, until they are detached or their refusals taken back.
    std::set<int64_t> givenUp_;
};

}  // namespace vellox::receiver
