// The Wi-Fi route as far as the receiver runs it so far: the link server's listener with its
// restarts, and the peers it admits, whose payloads go to the same dispatch as the cable's.

#include "VelloxReceiver/TabletReceiver.h"

#include "DisplayCore/DisplaySourcesPage.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxReceiver/ReceiverServerDelegate.h"

#include <array>

namespace vellox::receiver {

namespace {

constexpr std::array<uint64_t, 8> restartSeconds{1, 2, 4, 8, 15, 30, 30, 30};

std::string who(const std::string& label, const link::PeerFingerprint& fingerprint) {
    return "\"" + label + "\" " + fingerprint.shortText();
}

}  // namespace

void TabletReceiver::startWifi() {
    if (server_ || wifiRetry_) return;
    loadIdentityAndTrust();
    if (!identity_ || !trust_) {
        status_.wifi =
            ReceiverStatus::Transport::failed(status_.trustProblem.value_or("no link identity"));
        return;
    }
    if (!services_.linkServer) {
        status_.wifi = ReceiverStatus::Transport::failed("no Wi-Fi link server in this build");
        return;
    }
    status_.wifi = ReceiverStatus::Transport::starting();
    LinkServer::Parameters parameters{
        *identity_, trust_, &queue_, configuration_.serviceName, 0, LinkServer::Limits{}, true};
    std::unique_ptr<LinkServer> server = services_.linkServer(parameters);
    auto delegate = std::make_unique<ReceiverServerDelegate>(*this, life_);
    server->setDelegate(delegate.get());
    std::weak_ptr<bool> life = life_;
    const LinkServer* raw = server.get();
    const std::string serviceName = configuration_.serviceName;
    try {
        server->start([this, life, raw, serviceName](platform::QuicState state,
                                                     std::optional<platform::QuicError> error) {
            auto alive = life.lock();
            if (!alive || !*alive) return;
            requireOnQueue("listenerStateCallback");
            listenerStateChanged(state, std::move(error), raw, serviceName);
        });
    } catch (const std::exception& error) {
        server->setDelegate(nullptr);
        retryListener("cannot listen: " + std::string(error.what()));
        return;
    }
    server_ = std::move(server);
    serverDelegate_ = std::move(delegate);
}

void TabletReceiver::listenerStateChanged(platform::QuicState state,
                                          std::optional<platform::QuicError> error,
                                          const LinkServer* server,
                                          const std::string& serviceName) {
    if (!server_ || server_.get() != server) return;
    const std::string text = error ? error->text : std::string("unknown error");
    switch (state) {
    case platform::QuicState::waiting:
        log(ReceiverLogLevel::warning, "Wi-Fi: waiting (" + text + ").");
        return;
    case platform::QuicState::failed: retryListener("listener failed: " + text); return;
    case platform::QuicState::ready:
        wifiAttempts_ = 0;
        status_.wifi = ReceiverStatus::Transport::ready();
        log(ReceiverLogLevel::info, "Wi-Fi: advertising \"" + serviceName + "\" (" +
                                        std::string(bonjourServiceType()) + ", QUIC " +
                                        std::string(link::LinkProtocol::alpn) + ") on port " +
                                        std::to_string(server_->port().value_or(0)) + ".");
        publishStatus();
        return;
    default: return;
    }
}

void TabletReceiver::retryListener(const std::string& text) {
    closeWifiServer();
    log(ReceiverLogLevel::error, "Wi-Fi: " + text);
    if (running_ && configuration_.wifi && wifiAttempts_ <= 7) {
        const uint64_t delay =
            restartSeconds[static_cast<std::size_t>(wifiAttempts_)] * 1'000'000'000ull;
        ++wifiAttempts_;
        status_.wifi = ReceiverStatus::Transport::failed(text + "; retrying");
        wifiRetry_ = queue_.postAfter(delay, guarded([this] { retryFired(); }));
    } else {
        status_.wifi = ReceiverStatus::Transport::failed(text);
    }
    publishStatus();
}

void TabletReceiver::retryFired() {
    wifiRetry_.reset();
    if (running_ && configuration_.wifi) startWifi();
}

void TabletReceiver::stopWifi() {
    if (wifiRetry_) wifiRetry_->cancel();
    wifiRetry_.reset();
    wifiAttempts_ = 0;
    closeWifiServer();
    status_.wifi = ReceiverStatus::Transport::off();
}

void TabletReceiver::closeWifiServer() {
    if (server_) {
        // Stopping reports every peer's disconnect before it returns.
        server_->stop(awayNoticeQueued_);
        awayNoticeQueued_ = false;
        server_->setDelegate(nullptr);
        server_.reset();
        serverDelegate_.reset();
    }
    const auto peers = wifiPeers_;
    for (const auto& entry : peers) {
        const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(entry.first);
        wifiPeers_.erase(entry.first);
        ownership_.release(endpoint);
        releaseHeldOutput(endpointClosed(endpoint), "Wi-Fi stopped");
    }
}

bool TabletReceiver::admitWifiPeer(quic::LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                                   const std::string& label) {
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    if (ownership_.claimWifi(endpoint, fingerprint) == Ownership::Claim::busy) {
        log(ReceiverLogLevel::warning,
            "Refused " + who(label, fingerprint) + ": another iPad is using this Mac.");
        return false;
    }
    const auto admission = core_->admit(endpoint, queue_.now(), probe::SpikeLinkRoute::wifi);
    const auto* admitted = std::get_if<Core::Arbiter::Admitted>(&admission);
    if (!admitted) {
        ownership_.release(endpoint);
        log(ReceiverLogLevel::warning, "Refused \"" + label + "\": connection limit reached.");
        return false;
    }
    if (admitted->evicting) dropLink(*admitted->evicting, "evicted for a new connection");
    wifiPeers_.insert_or_assign(peer, quic::PeerCertificate{fingerprint, label});
    log(ReceiverLogLevel::info, "iPad connected over Wi-Fi: " + who(label, fingerprint));
    publishStatus();
    return true;
}

void TabletReceiver::wifiPeerDisconnected(quic::LinkPeerID peer,
                                          const link::LinkCloseReason& reason) {
    (void)reason;
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    emit(ReceiverEvent{ReceiverEvent::Display{
        DisplayLinkEvent{DisplayLinkEvent::Closed{DisplayEndpoint{endpoint}}}}});
    ownership_.release(endpoint);
    if (wifiPeers_.erase(peer) == 0) {
        if (status_.wifiAllow) publishStatus();
        return;
    }
    log(ReceiverLogLevel::info, "iPad disconnected from Wi-Fi.");
    releaseHeldOutput(endpointClosed(endpoint), "iPad disconnected");
    publishStatus();
}

void TabletReceiver::receiveWifiPayload(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                        uint64_t receivedAt, bool stream) {
    if (!wifiPeers_.contains(peer)) return;
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    if (stream && (display::DisplayRequest::matches(payload) ||
                   display::DisplaySourcesRequest::matches(payload))) {
        handleDisplayRequest(payload, endpoint, receivedAt);
        return;
    }
    if (!stream) penArrivals_->record(receivedAt);
    handleLinkPayload(payload, endpoint, receivedAt);
    if (!stream) timing_.receiveToPost.record(receivedAt, queue_.now());
}

// --- The server's delegate

bool ReceiverServerDelegate::alive() const {
    auto token = life.lock();
    return token && *token;
}

bool ReceiverServerDelegate::shouldAdmit(quic::LinkPeerID peer,
                                         const link::PeerFingerprint& fingerprint,
                                         const std::string& label) {
    if (!alive()) return false;
    receiver.requireOnQueue("shouldAdmit");
    return receiver.admitWifiPeer(peer, fingerprint, label);
}

void ReceiverServerDelegate::didReceiveDatagram(std::span<const uint8_t> payload,
                                                quic::LinkPeerID peer) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveDatagram");
    receiver.receiveWifiPayload(payload, peer, receiver.queue_.now(), false);
}

void ReceiverServerDelegate::didReceiveTimedDatagram(std::span<const uint8_t> payload,
                                                     quic::LinkPeerID peer, uint64_t receivedAt,
                                                     std::optional<link::PenSampleTiming>) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveTimedDatagram");
    receiver.receiveWifiPayload(payload, peer, receivedAt, false);
}

void ReceiverServerDelegate::didReceiveStreamMessage(std::span<const uint8_t> payload,
                                                     quic::LinkPeerID peer, uint64_t receivedAt) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveStreamMessage");
    receiver.receiveWifiPayload(payload, peer, receivedAt, true);
}

void ReceiverServerDelegate::didDisconnect(quic::LinkPeerID peer,
                                           const link::LinkCloseReason& reason,
                                           const link::LinkMetrics&) {
    if (!alive()) return;
    receiver.requireOnQueue("didDisconnect");
    receiver.wifiPeerDisconnected(peer, reason);
}

void ReceiverServerDelegate::didDecideTrust(const std::optional<link::TrustDecision>&,
                                            const std::optional<link::PeerFingerprint>&,
                                            const std::string&) {
    if (!alive()) return;
    receiver.publishStatus();
}

void ReceiverServerDelegate::didReceivePairingCode(const link::PairingVerdict&,
                                                   const link::PeerFingerprint&,
                                                   const std::string&) {
    if (!alive()) return;
    receiver.publishStatus();
}

void ReceiverServerDelegate::didRequestWifiAllow(quic::LinkPeerID, const std::string&,
                                                 const link::PeerFingerprint&, link::AllowCode) {
    if (!alive()) return;
    receiver.publishStatus();
}

}  // namespace vellox::receiver
