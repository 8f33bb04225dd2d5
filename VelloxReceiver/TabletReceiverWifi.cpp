// The Wi-Fi route up to the point where iPads connect: the link server's listener with its
// advertisement and restarts, its teardown with every Wi-Fi peer, and this Mac's network path.

#include "VelloxReceiver/TabletReceiverLinkState.h"

#include "VelloxLink/LinkProtocol.h"
#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxReceiver/TabletReceiverServerDelegate.h"

#include <array>

namespace vellox::receiver {

namespace {

// Brings the Wi-Fi listener up, keeps it up through failures and takes it down. startWifi builds a
// server whose state callbacks reach listenerStateChanged; a failure there or in start goes to
// retryListener, which tears the server down and sets a timer that leads back to startWifi through
// retryFired. closeWifiServer is the teardown shared by stopping and retrying. A restored network
// path can start the listener before its timer does. The paths share wifiRetry_ and wifiAttempts_,
// and startWifi does nothing while a server or a retry timer is held, so both must be cleared
// before it is called.
constexpr std::array<uint64_t, 8> restartSeconds{1, 2, 4, 8, 15, 30, 30, 30};

}  // namespace

void TabletReceiver::startWifi() {
    if (server_ || wifiRetry_) return;
    loadIdentityAndTrust();
    if (!identity_ || !trust_) {
        // No timer is set on this path or the next one: waiting would bring neither an identity
        // nor a link server.
        status_.wifi =
            ReceiverStatus::Transport::failed(status_.trustProblem.value_or("no link identity"));
        return;
    }
    if (!services_.linkServer) {
        status_.wifi = ReceiverStatus::Transport::failed("no Wi-Fi link server in this build");
        return;
    }
    status_.wifi = ReceiverStatus::Transport::starting();
    quality_.resetPeerToPeer();
    LinkServer::Parameters parameters{
        *identity_, trust_, &queue_, configuration_.serviceName, 0, LinkServer::Limits{}, true};
    std::unique_ptr<LinkServer> server = services_.linkServer(parameters);
    auto delegate = std::make_unique<ServerDelegate>(*this, life_);
    server->setDelegate(delegate.get());
    std::weak_ptr<bool> life = life_;
    // Kept only to tell this server's callbacks from those of an earlier one; listenerStateChanged
    // compares the pointer and does not use what it points to.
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
        // The local delegate is destroyed before the local server, so the server must let go of it
        // first.
        server->setDelegate(nullptr);
        retryListener("cannot listen: " + std::string(error.what()));
        return;
    }
    // Stored only once start has returned without throwing, so a server that could not start never
    // becomes server_.
    server_ = std::move(server);
    serverDelegate_ = std::move(delegate);
}

void TabletReceiver::listenerStateChanged(platform::QuicState state,
                                          std::optional<platform::QuicError> error,
                                          const LinkServer* server,
                                          const std::string& serviceName) {
    // A late callback from a server already closed or replaced must not change the status or
    // restart the current one.
    if (!server_ || server_.get() != server) return;
    const std::string text = error ? error->text : std::string("unknown error");
    switch (state) {
    case platform::QuicState::waiting:
        log(ReceiverLogLevel::warning, "Wi-Fi: waiting (" + text + ").");
        return;
    case platform::QuicState::failed: retryListener("listener failed: " + text); return;
    case platform::QuicState::ready:
        // A listener that came up ends the run of failures, so the next failure waits one second
        // again.
        wifiAttempts_ = 0;
        status_.wifi = ReceiverStatus::Transport::ready();
        // Advertised is said only once the responder confirms it (wifiAdvertisementChanged).
        (void)serviceName;
        log(ReceiverLogLevel::info, "Wi-Fi: listening on port " +
                                        std::to_string(server_->port().value_or(0)) + " (QUIC " +
                                        std::string(link::LinkProtocol::alpn) + ").");
        publishStatus();
        return;
    default: return;
    }
}

void TabletReceiver::wifiAdvertisementChanged(platform::ServiceAdvertiser::State state,
                                              const std::string& name, const std::string& text) {
    using State = platform::ServiceAdvertiser::State;
    std::optional<std::string> shown;
    switch (state) {
    case State::registering: return;  // the last word stands until the responder decides
    case State::registered: shown = "advertised"; break;
    case State::waiting:
    case State::failed:
        shown = "not advertised (" + (text.empty() ? std::string("unknown error") : text) + ")";
        break;
    }
    // Waiting and failed with the same text count as no change. closeWifiServer clears the stored
    // word, so the next listener's advertisement is told afresh.
    if (shown == status_.wifiAdvertisement) return;  // said once per change
    status_.wifiAdvertisement = shown;
    if (state == State::registered) {
        log(ReceiverLogLevel::info, "Wi-Fi: advertising " + LinkOutcomeNames::quoted(name) + " (" +
                                        std::string(bonjourServiceType()) + ", QUIC " +
                                        std::string(link::LinkProtocol::alpn) + ") on port " +
                                        std::to_string(server_ ? server_->port().value_or(0) : 0) +
                                        ".");
    } else {
        log(ReceiverLogLevel::warning, "Wi-Fi: " + *shown + ".");
    }
    publishStatus();
}

// Closes the failed server first, because startWifi would return at once if server_ were still
// set. The failed status is written after the close and published at the end.
void TabletReceiver::retryListener(const std::string& text) {
    closeWifiServer();
    log(ReceiverLogLevel::error, "Wi-Fi: " + text);
    // The count must stay at 7 or below here, as it indexes the eight delays. Eight failures in a
    // row are each followed by a restart, 120 seconds of waiting in all; the ninth is final.
    if (running_ && configuration_.wifi && wifiAttempts_ <= 7) {
        // On the third failure in a row wifiAttempts_ is 2, which picks 4 seconds, or
        // 4,000,000,000 nanoseconds.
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
    // The fired timer is dropped first; startWifi takes a held one for a retry still to come and
    // would return.
    wifiRetry_.reset();
    if (running_ && configuration_.wifi) startWifi();
}

// Unlike retryListener, this also cancels a pending retry and sets the count back, so a later
// start has the whole schedule before it.
void TabletReceiver::stopWifi() {
    if (wifiRetry_) wifiRetry_->cancel();
    wifiRetry_.reset();
    wifiAttempts_ = 0;
    closeWifiServer();
    status_.wifi = ReceiverStatus::Transport::off();
}

void TabletReceiver::closeWifiServer() {
    status_.wifiAdvertisement.reset();
    // Emptied before the server stops, so no queued Wi-Fi item is left to play out during the
    // disconnect reports below.
    playout_.removeAll([](const PlayoutItem&) { return true; });
    if (server_) {
        // Stopping reports every peer's disconnect before it returns, re-entering
        // wifiPeerDisconnected for each.
        server_->stop(awayNoticeQueued_);
        // The delegate stays attached until stop has returned, so that the disconnects are still
        // heard. It is then detached and destroyed after the server, which never holds a dangling
        // pointer.
        server_->setDelegate(nullptr);
        server_.reset();
        serverDelegate_.reset();
    }
    awayNoticeQueued_ = false;
    // Whatever the server did not report is forgotten here, from a snapshot of the peers.
    std::vector<quic::LinkPeerID> peers;
    // wifiPeerDisconnected has already erased the peers that were reported, so this finds only the
    // rest. The loop below erases from wifiPeers_, which would invalidate an iterator walking the
    // map itself.
    for (const auto& entry : wifiPeers_)
        peers.push_back(entry.first);
    for (quic::LinkPeerID peer : peers) {
        const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
        wifiPeers_.erase(peer);
        forgetWifiPeerState(peer);
        releaseHeldOutput(endpointClosed(endpoint), "Wi-Fi stopped");
    }
    // Comes after the erasures, since it decides by whether wifiPeers_ is empty.
    updateLatencyActivity();
}

void TabletReceiver::startPathMonitor() {
    if (pathMonitor_ || !services_.pathMonitor) return;
    pathMonitor_ =
        std::make_unique<quic::NetworkPathMonitor>(queue_, services_.pathMonitor(queue_));
    std::weak_ptr<bool> life = life_;
    pathMonitor_->start([this, life](link::NetworkPath path) {
        auto alive = life.lock();
        if (!alive || !*alive) return;
        requireOnQueue("pathUpdateCallback");
        pathChanged(path);
    });
}

void TabletReceiver::pathChanged(const link::NetworkPath& path) {
    // Paths that arrive while the receiver is stopped do not reach the tracker, so the next one is
    // compared with the last path seen while running.
    if (!running_) return;
    switch (pathTracker_.update(path)) {
    case link::NetworkPathTracker::Change::none: return;
    case link::NetworkPathTracker::Change::lost:
        log(ReceiverLogLevel::warning,
            "Wi-Fi: this computer left the local network; checking the connected iPad.");
        // The server is kept when the network is lost; it is only told to check its links.
        if (server_) server_->networkPathChanged();
        break;
    case link::NetworkPathTracker::Change::interfacesChanged:
        log(ReceiverLogLevel::info,
            "Wi-Fi: this computer's network changed; checking the connected iPad.");
        if (server_) server_->networkPathChanged();
        break;
    case link::NetworkPathTracker::Change::restored:
        log(ReceiverLogLevel::info, "Wi-Fi: this computer is on a local network again.");
        if (server_) server_->networkPathChanged();
        if (configuration_.wifi && !server_) {
            // A fresh schedule of restarts for the returned network.
            if (wifiRetry_) wifiRetry_->cancel();
            // Without this startWifi would return at its first line. A listener waiting out a 30
            // second delay, or one that had given up, thus starts at once when the network
            // returns.
            wifiRetry_.reset();
            wifiAttempts_ = 0;
            startWifi();
        }
        break;
    }
    publishStatus();
}

}  // namespace vellox::receiver
