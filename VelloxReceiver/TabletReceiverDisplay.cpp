// Display-mode routing: requests from an iPad's link raised to the app with their verdict, and
// replies, source pages, video streams, the pen's area and the cable's sealing key going back.

#include "VelloxReceiver/TabletReceiver.h"

#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"

#include <cmath>

namespace vellox::receiver {

// Decodes the payload as a DisplayRequest first and tries DisplaySourcesRequest only when that
// fails, so one payload raises at most one event. A display request is raised even when it is
// refused, with the verdict in its last field. A sources request carries no verdict and is dropped
// unless allowed. A payload that is neither is ignored.
void TabletReceiver::handleDisplayRequest(std::span<const uint8_t> bytes,
                                          const ReceiverEndpoint& endpoint, uint64_t now) {
    bool trusted = false;
    // With no trust book loaded, trusted stays false and nothing below can be allowed.
    if (credentials_.trust) {
        if (const auto* link = endpoint.usbLink()) {
            const auto proven = cable_.cables().provenPeer(*link);
            // An established cable is not enough by itself: the peer it proved to be is looked up
            // in the trust book on every request, so an iPad taken out of the book while still
            // plugged in is refused.
            trusted = cable_.cables().isEstablished(*link) && proven &&
                      credentials_.trust->isTrusted(*proven);
        } else if (auto it = wifi_.peers().find(*endpoint.wifiPeer()); it != wifi_.peers().end()) {
            trusted = credentials_.trust->isTrusted(it->second.fingerprint);
        }
    }
    // Trust, a running receiver and the arbiter's consent at this instant are all required. A
    // trusted iPad is still refused while the arbiter denies it control.
    const bool allowed = trusted && running_ && core_->arbiter().mayControl(endpoint, now);
    if (auto request = display::DisplayRequest::decode(bytes)) {
        emit(ReceiverEvent{ReceiverEvent::Display{DisplayLinkEvent{
            DisplayLinkEvent::Request{*request, DisplayEndpoint{endpoint}, allowed}}}});
        return;
    }
    if (allowed && display::DisplaySourcesRequest::decode(bytes)) {
        emit(ReceiverEvent{ReceiverEvent::Display{
            DisplayLinkEvent{DisplayLinkEvent::SourcesRequested{DisplayEndpoint{endpoint}}}}});
    }
}

// Sends to whichever link the target names, and only while that link is established (cable) or
// admitted (Wi-Fi). Otherwise the payload is dropped, and the results of the sends are ignored, so
// a caller never learns whether it went out.
void TabletReceiver::sendDisplayPayload(std::span<const uint8_t> payload,
                                        const DisplayEndpoint& target) {
    const ReceiverEndpoint& endpoint = target.endpoint;
    if (const auto* link = endpoint.usbLink()) {
        if (cable_.cables().isEstablished(*link)) {
            (void)cable_.send({std::vector<uint8_t>(payload.begin(), payload.end())}, *link);
        }
        return;
    }
    if (wifi_.server() && wifi_.admitted(*endpoint.wifiPeer())) {
        (void)wifi_.server()->sendCommand(payload, *endpoint.wifiPeer());
    }
}

void TabletReceiver::sendDisplayMessage(const display::DisplayReply& reply,
                                        const DisplayEndpoint& target) {
    const std::vector<uint8_t> payload = reply.encode();
    sendDisplayPayload(payload, target);
}

// Encodes the pages in the order given and hands them over in a single call, after the link and
// control checks have passed.
void TabletReceiver::sendDisplaySources(const std::vector<display::DisplaySourcesPage>& pages,
                                        const DisplayEndpoint& target) {
    const ReceiverEndpoint& endpoint = target.endpoint;
    const bool linkUp = endpoint.usbLink() ? cable_.cables().isEstablished(*endpoint.usbLink())
                                           : wifi_.admitted(*endpoint.wifiPeer());
    // The list names windows: only the iPad that may drive the pen right now gets it.
    if (!linkUp || !core_->arbiter().mayControl(endpoint, queue_.now())) return;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(pages.size());
    for (const auto& page : pages)
        records.push_back(page.encode());
    sendPickerRecords(records, endpoint);
}

// Returns null for a target without a Wi-Fi peer, without a server, for a peer not admitted, or
// when no stream can be opened.
std::shared_ptr<platform::QuicStream>
TabletReceiver::openVideoStream(const DisplayEndpoint& target) {
    const quic::LinkPeerID* peer = target.endpoint.wifiPeer();
    if (!peer || !wifi_.server() || !wifi_.admitted(*peer)) return nullptr;
    if (auto stream = wifi_.server()->openStream(*peer)) return stream;
    // A failed open while the peer still has streams is taken as its streams being used up, and
    // the peer is disconnected. Null is returned even so: a stream can only come from a later
    // call, once the iPad is back. Without open streams the link is left alone.
    if (wifi_.server()->hasOpenStreams(*peer)) {
        log(ReceiverLogLevel::info, "Wi-Fi: " + peer->text() +
                                        " used up its video streams; reconnecting it for "
                                        "Display mode.");
        wifi_.server()->disconnect(*peer, link::ControlRecord::GoodbyeReason::replaced);
    }
    return nullptr;
}

// When the core answers false, neither the log line nor a status publish follows. An empty target
// hands the pen back to the ordinary mapping.
void TabletReceiver::setDisplayMapping(std::optional<mapping::MapRect> target) {
    if (!core_->setDisplayTarget(target)) return;
    if (!target) {
        log(ReceiverLogLevel::info, "Display mode: the Pencil maps as Mapping says again.");
    } else {
        // The size is cut to whole points for the log only, so 1180.5 by 820 reads "1180 x 820
        // pt"; the core has the exact values.
        log(ReceiverLogLevel::info,
            "Display mode: the Pencil maps onto the shown area (" +
                std::to_string(static_cast<int64_t>(std::trunc(target->width))) + " x " +
                std::to_string(static_cast<int64_t>(std::trunc(target->height))) + " pt).");
    }
    publishStatus();
}

// The stroke gate is reset along with the check, so that nothing decided under the old check
// carries over to the new one.
void TabletReceiver::setDisplayWindowCheck(std::function<bool(double x, double y)> check) {
    displayWindowCheck_ = std::move(check);
    strokeGate_.reset();
}

// Only a cable target has a key here; any other gets an empty optional.
std::optional<platform::crypto::SymmetricKey>
TabletReceiver::displaySealingKey(const DisplayEndpoint& target) {
    const auto* link = target.endpoint.usbLink();
    if (!link) return std::nullopt;
    return cable_.cables().videoKey(*link);
}

}  // namespace vellox::receiver
