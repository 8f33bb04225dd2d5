// The receiver as the host of its link-quality work (ReceiverLinkQuality): what the work reads of
// the receiver's link state, and where its lines and events go.

#include "VelloxReceiver/TabletReceiverLinkState.h"

namespace vellox::receiver {

// Only real contact counts as the pen being down: a hovering pen is passed as false, like one that
// is away.
void TabletReceiver::assessLinkQuality() {
    quality_.assess(core_->arbiter().active(),
                    core_->pen().translator.phase == probe::PenPhase::contact);
}

void TabletReceiver::sendQualityReport(const link::LinkQualityReading& reading,
                                       quic::LinkPeerID peer, uint64_t now) {
    quality_.sendReport(reading, peer, now);
}

// Passes null when no endpoint is active, so the quality work has to accept a missing peer.
void TabletReceiver::penStreamReport() {
    const auto& active = core_->arbiter().active();
    quality_.penStreamReport(active ? active->wifiPeer() : nullptr);
}

void TabletReceiver::updatePeerToPeer() {
    quality_.updatePeerToPeer();
}

// Lends the pointer without giving up ownership. It is null while there is no server, so it should
// be fetched anew for each use rather than kept.
LinkServer* TabletReceiver::QualityHost::linkServer() {
    return receiver_.server_.get();
}

bool TabletReceiver::QualityHost::playoutOn() const {
    return receiver_.configuration_.wifiPlayout;
}

// Presence in the wifiPeers_ map is what admission means, the same test receiveWifiDatagram and
// deliverWifiSample make before a pen sample goes on.
bool TabletReceiver::QualityHost::admitted(quic::LinkPeerID peer) const {
    return receiver_.wifiPeers_.contains(peer);
}

bool TabletReceiver::QualityHost::wantsPeerToPeer(quic::LinkPeerID peer) const {
    return receiver_.peerPreferences_.wantsPeerToPeer(peer);
}

void TabletReceiver::QualityHost::log(ReceiverLogLevel level, std::string text) {
    receiver_.log(level, std::move(text));
}

void TabletReceiver::QualityHost::diagnostic(ReceiverDiagnostic line) {
    receiver_.diagnostic(std::move(line));
}

void TabletReceiver::QualityHost::emit(const ReceiverEvent& event) {
    receiver_.emit(event);
}

// A listener failure noticed by the quality work ends in the receiver's own retry, with the
// failure text passed along.
void TabletReceiver::QualityHost::listenerFailed(const std::string& text) {
    receiver_.retryListener(text);
}

}  // namespace vellox::receiver
