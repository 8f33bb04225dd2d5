// Display-mode routing: requests from an iPad's link raised to the app with their verdict, and
// replies, source pages, video streams, the pen's area and the cable's sealing key going back.

#include "VelloxReceiver/TabletReceiverLinkState.h"

#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"

#include <cmath>

namespace vellox::receiver {

void TabletReceiver::handleDisplayRequest(std::span<const uint8_t> bytes,
                                          const ReceiverEndpoint& endpoint, uint64_t now) {
    bool trusted = false;
    if (trust_) {
        if (const auto* link = endpoint.usbLink()) {
            const auto proven = cables_.provenPeer(*link);
            trusted = cables_.isEstablished(*link) && proven && trust_->isTrusted(*proven);
        } else if (auto it = wifiPeers_.find(*endpoint.wifiPeer()); it != wifiPeers_.end()) {
            trusted = trust_->isTrusted(it->second.fingerprint);
        }
    }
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

void TabletReceiver::sendDisplayPayload(std::span<const uint8_t> payload,
                                        const DisplayEndpoint& target) {
    const ReceiverEndpoint& endpoint = target.endpoint;
    if (const auto* link = endpoint.usbLink()) {
        if (cables_.isEstablished(*link)) {
            (void)usbSend({std::vector<uint8_t>(payload.begin(), payload.end())}, *link);
        }
        return;
    }
    if (server_ && wifiPeers_.contains(*endpoint.wifiPeer())) {
        (void)server_->sendCommand(payload, *endpoint.wifiPeer());
    }
}

void TabletReceiver::sendDisplayMessage(const display::DisplayReply& reply,
                                        const DisplayEndpoint& target) {
    const std::vector<uint8_t> payload = reply.encode();
    sendDisplayPayload(payload, target);
}

void TabletReceiver::sendDisplaySources(const std::vector<display::DisplaySourcesPage>& pages,
                                        const DisplayEndpoint& target) {
    const ReceiverEndpoint& endpoint = target.endpoint;
    const bool linkUp = endpoint.usbLink() ? cables_.isEstablished(*endpoint.usbLink())
                                           : wifiPeers_.contains(*endpoint.wifiPeer());
    // The list names windows: only the iPad that may drive the pen right now gets it.
    if (!linkUp || !core_->arbiter().mayControl(endpoint, queue_.now())) return;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(pages.size());
    for (const auto& page : pages)
        records.push_back(page.encode());
    sendPickerRecords(records, endpoint);
}

std::shared_ptr<platform::QuicStream>
TabletReceiver::openVideoStream(const DisplayEndpoint& target) {
    const quic::LinkPeerID* peer = target.endpoint.wifiPeer();
    if (!peer || !server_ || !wifiPeers_.contains(*peer)) return nullptr;
    if (auto stream = server_->openStream(*peer)) return stream;
    if (server_->hasOpenStreams(*peer)) {
        log(ReceiverLogLevel::info, "Wi-Fi: " + peer->text() +
                                        " used up its video streams; reconnecting it for "
                                        "Display mode.");
        server_->disconnect(*peer, link::ControlRecord::GoodbyeReason::replaced);
    }
    return nullptr;
}

void TabletReceiver::setDisplayMapping(std::optional<mapping::MapRect> target) {
    if (!core_->setDisplayTarget(target)) return;
    if (!target) {
        log(ReceiverLogLevel::info, "Display mode: the Pencil maps as Mapping says again.");
    } else {
        log(ReceiverLogLevel::info,
            "Display mode: the Pencil maps onto the shown area (" +
                std::to_string(static_cast<int64_t>(std::trunc(target->width))) + " x " +
                std::to_string(static_cast<int64_t>(std::trunc(target->height))) + " pt).");
    }
    publishStatus();
}

void TabletReceiver::setDisplayWindowCheck(std::function<bool(double x, double y)> check) {
    displayWindowCheck_ = std::move(check);
    strokeGate_.reset();
}

std::optional<platform::crypto::SymmetricKey>
TabletReceiver::displaySealingKey(const DisplayEndpoint& target) {
    const auto* link = target.endpoint.usbLink();
    if (!link) return std::nullopt;
    return cables_.videoKey(*link);
}

}  // namespace vellox::receiver
