#pragma once

#include "DisplayCore/DisplayStrokeGate.h"
#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/MacAway.h"
#include "PenInputCore/OutputAttention.h"
#include "PenInputCore/SpikeReceiverCore.h"
#include "Platform/Crypto.h"
#include "Platform/LoginSession.h"
#include "Platform/QuicTransport.h"
#include "Platform/SerialQueue.h"
#include "Platform/ServiceAdvertiser.h"
#include "VelloxDiagnostics/ReceiverTiming.h"
#include "VelloxLink/ControllerOwnership.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/LinkCoach.h"
#include "VelloxLink/LinkMetrics.h"
#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/LinkQualitySampler.h"
#include "VelloxLink/LinkQualityTracker.h"
#include "VelloxLink/MacPeerToPeerPolicy.h"
#include "VelloxLink/NetworkPath.h"
#include "VelloxLink/PairingOffer.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxLink/PeerLinkPreferences.h"
#include "VelloxLink/PenPlayout.h"
#include "VelloxLink/PenStreamStats.h"
#include "VelloxLink/StallCover.h"
#include "VelloxLink/TrustGate.h"
#include "VelloxLink/UsbLinkID.h"
#include "VelloxReceiver/ReceiverLinkQuality.h"
#include "VelloxReceiver/ReceiverServices.h"
#include "VelloxReceiver/ReceiverStatusPublisher.h"
#include "VelloxReceiver/TypingFailureWitness.h"
#include "VelloxReceiver/Values/PenArrivalLog.h"
#include "VelloxReceiver/Values/ReceiverConfiguration.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/Values/ReceiverLimits.h"
#include "VelloxReceiver/WifiPlayout.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellox::display {
class DisplayReply;
class DisplaySourcesPage;
}  // namespace vellox::display

// The link services and the link state the receiver holds, known here by name only: a file that
// uses them includes their headers.
namespace vellox::quic {
template <typename Link, typename OwnershipKey> class CableLinks;
template <typename OwnershipKey> struct CableLinkStep;
class LinkIdentity;
class NetworkPathMonitor;
struct PeerCertificate;
class TrustAuthority;
}  // namespace vellox::quic

namespace vellox::usb {
class UsbLinkService;
struct UsbLinkEvent;
}  // namespace vellox::usb

namespace vellox::receiver {

class LinkServer;

// The single owner of every iPad link: it starts and stops the cable and Wi-Fi routes, admits,
// authenticates and arbitrates iPads, hands every payload to the pen input core and turns the
// results into replies, app events, log lines and status, guards held input, and routes
// Display-mode requests between the iPads and the app.
//
// Lives on its queue: every operation, every usbmuxd and link-server callback, every timer and
// delayed step runs there, one at a time, so no state needs a lock (the pen arrival log carries
// its own, for the app's thread). The USB link service and the link server share the queue and
// call back synchronously, possibly while the receiver is inside a call into them; every such
// path looks its state up again afterwards. Only suspend and stopSynchronously may be called
// from another thread: they wait for the queue, and refuse to run on it (SerialQueueError).
class TabletReceiver {
public:
    using Core = probe::SpikeReceiverCore<ReceiverEndpoint>;
    using Cables = quic::CableLinks<usb::UsbLinkID, ReceiverEndpoint>;
    using Ownership = link::ControllerOwnership<ReceiverEndpoint>;
    using EventHandler = std::function<void(const ReceiverEvent&)>;
    using PermissionCheck = std::function<bool()>;
    using SessionCheck = std::function<platform::LoginSessionState()>;

    static constexpr int pairingWindowMinutes = ReceiverLimits::pairingWindowMinutes;
    static constexpr int pairingWrongCodeLimit = ReceiverLimits::pairingWrongCodeLimit;
    static constexpr uint16_t linkVersion = 2;
    static constexpr uint16_t usbPort = 47281;
    static constexpr const char* usbClientVersion = "vellox-usb-1";
    // Logged once while usbmuxd is not running; on Linux it runs only while an Apple device is
    // plugged in.
    static constexpr std::string_view usbWaitingText =
        "USB: waiting for usbmuxd (it starts when an iPad is plugged in)";
    static constexpr uint64_t tenthSecond = 100'000'000;
    static constexpr uint64_t halfSecond = 500'000'000;
    static constexpr uint64_t heldCheckDelay = 150'000'000;
    static constexpr uint64_t typingDelayCap = 1'000'000'000;
    static constexpr uint64_t momentumDelayCap = 100'000'000;
    static constexpr int64_t labelBytes = 64;

    // The link protocol's Bonjour service type, "_vellox._udp".
    static std::string_view bonjourServiceType();

    // Throws probe::CoreGraphicsAdapterError::displayUnavailable when the main display cannot
    // be measured. Input stays off until the gate opens it. The queue outlives the receiver.
    TabletReceiver(platform::SerialQueue& queue, ReceiverConfiguration configuration,
                   ReceiverServices services, PermissionCheck permissionCheck,
                   SessionCheck sessionCheck, EventHandler onEvent);
    ~TabletReceiver();

    TabletReceiver(const TabletReceiver&) = delete;
    TabletReceiver& operator=(const TabletReceiver&) = delete;

    // --- Lifecycle (on the queue unless said otherwise)

    void start();
    void stop();
    // Puts every iPad's output down before the links go.
    void releaseForStop();
    // releaseForStop, then stop.
    void shutdown();
    // From another thread: shutdown on the queue, waiting for it.
    void stopSynchronously();
    // From another thread: suspends on the queue and returns the new epoch; the iPads that asked
    // are told why when a reason is given and the receiver was running.
    uint64_t suspend(std::optional<framing::MacAway::Reason> reason);
    void tellPeersWhyClosing(framing::MacAway::Reason reason);
    // Only the current epoch lifts the suspension; whether the receiver now runs.
    bool resume(uint64_t epoch);
    void updateConfiguration(ReceiverConfiguration configuration);
    void setOwnerEnabled(bool enabled);
    void setPostingAllowed(bool allowed);
    // From any thread. The owner watches what the right to post depends on and calls
    // postingPermissionMayHaveChanged at every change from now on: the housekeeping stops asking
    // on its own, so an idle receiver is not woken to ask.
    void announcePostingPermissionChanges();
    // From any thread: asks the permission check again at once.
    void postingPermissionMayHaveChanged();
    void applyInputGate(ReceiverDiagnostic::InputReason reason);
    void loadIdentityAndTrust();

    // --- App-facing operations

    void displaysChanged();
    void setCatalog(std::optional<std::vector<uint8_t>> catalog);
    void setInstalledApps(std::optional<std::vector<framing::InstalledAppList::App>> apps);
    void sendAppIcon(const std::string& bundleID, std::span<const uint8_t> png,
                     const ReceiverPeer& peer);
    void frontAppChanged(std::optional<std::string> bundleID);
    void resendAppList(const ReceiverPeer& peer);
    void openPairing();
    void closePairing();
    void setAllowListening(bool listening);
    // Acts only while the pending question still carries this fingerprint (and, when given, the
    // code the owner was shown): a question replaced meanwhile is never answered unseen.
    void answerWifiAllow(const std::string& fingerprintHex, bool allow,
                         std::optional<std::string> code = std::nullopt);
    void pairCableOffer(const std::string& shownFingerprintHex);
    void dismissCableOffer();
    void forgetIPad(const std::string& fingerprintHex);
    void forgetAllIPads();

    // --- Display mode

    void handleDisplayRequest(std::span<const uint8_t> bytes, const ReceiverEndpoint& endpoint,
                              uint64_t now);
    void sendDisplayPayload(std::span<const uint8_t> payload, const DisplayEndpoint& endpoint);
    void sendDisplayMessage(const display::DisplayReply& reply, const DisplayEndpoint& endpoint);
    // Only while the link is up and that iPad may control the pen; otherwise dropped.
    void sendDisplaySources(const std::vector<display::DisplaySourcesPage>& pages,
                            const DisplayEndpoint& endpoint);
    std::shared_ptr<platform::QuicStream> openVideoStream(const DisplayEndpoint& endpoint);
    void setDisplayMapping(std::optional<mapping::MapRect> target);
    void setDisplayWindowCheck(std::function<bool(double x, double y)> check);
    std::optional<platform::crypto::SymmetricKey>
    displaySealingKey(const DisplayEndpoint& endpoint);

    // --- Payloads and status

    // The one door of everything an iPad sends on its tablet link.
    void handleLinkPayload(std::span<const uint8_t> payload, const ReceiverEndpoint& endpoint,
                           uint64_t now);
    void publishStatus();

    // --- Read access

    // Readable from any thread.
    const std::shared_ptr<PenArrivalLog>& penArrivals() const { return penArrivals_; }
    const ReceiverStatus& status() const { return status_; }
    const ReceiverConfiguration& configuration() const { return configuration_; }
    const Core& core() const { return *core_; }
    const Cables& cables() const { return cables_; }
    const Ownership& ownership() const { return ownership_; }
    bool isRunning() const { return running_; }
    // Whether the tenth-second and half-second ticks are armed, for the tests of their sleep.
    bool tenthSecondTickArmed() const { return tenthTick_ && !tenthTick_->isCancelled(); }
    bool halfSecondTickArmed() const { return halfTick_ && !halfTick_->isCancelled(); }
    const probe::SuspendGate& gate() const { return gate_; }
    const usb::UsbLinkService* usbService() const { return usb_.get(); }
    const LinkServer* linkServer() const { return server_.get(); }
    const std::optional<quic::LinkIdentity>& identity() const { return identity_; }
    const std::shared_ptr<quic::TrustAuthority>& trust() const { return trust_; }
    platform::SerialQueue& queue() const { return queue_; }
    const WifiPlayout::Buffer& playout() const { return playout_.buffer(); }
    const link::LinkQualityTracker& qualityTracker() const { return quality_.tracker(); }
    const link::StallCover& stallCover() const { return quality_.stallCover(); }
    const std::optional<link::RadioReading>& radio() const { return quality_.radio(); }
    bool holdsLatencyActivity() const { return latencyActivity_ != nullptr; }
    const link::MacPeerToPeerPolicy& peerToPeerPolicy() const {
        return quality_.peerToPeerPolicy();
    }

private:
    // Forwards the link server's callbacks to the receiver (TabletReceiverServerDelegate.h).
    class ServerDelegate;
    // The link state whose types belong to the link libraries (TabletReceiverLinkState.h).
    struct LinkState;
    using CableStep = quic::CableLinkStep<ReceiverEndpoint>;
    using Release = probe::SpikePenOutput::Release;

    void raise(ReceiverEvent::Log log) { emit(ReceiverEvent{std::move(log)}); }
    void log(ReceiverLogLevel level, std::string text);
    void diagnostic(ReceiverDiagnostic diagnostic);
    void emit(const ReceiverEvent& event);
    void requireOnQueue(const char* operation) const;
    // Runs a delayed step only while the receiver lives, on its queue.
    std::function<void()> guarded(std::function<void()> step);
    void refreshDisplays(const char* reason);
    void applyNaturalScrolling();

    // Payload dispatch (TabletReceiverDispatch.cpp).
    bool strokeGateDrops(std::span<const uint8_t> payload, const ReceiverEndpoint& endpoint,
                         uint64_t now);
    void applyResult(const Core::DatagramResult& result, const ReceiverEndpoint& endpoint,
                     uint64_t now);
    void sendTo(const ReceiverEndpoint& endpoint, std::vector<uint8_t> payload);
    void controllerSwitched(const Core::NewSession& session, const ReceiverEndpoint& endpoint,
                            uint64_t now);
    void scheduleTypingStep(uint64_t delay);
    void typingStep();
    void reportTypingInterruption();
    void scheduleScrollMomentum(uint64_t at, uint64_t now);
    void scrollMomentumStep();
    void sendAppList(const ReceiverEndpoint& endpoint);
    void sendPickerRecords(const std::vector<std::vector<uint8_t>>& pages,
                           const ReceiverEndpoint& endpoint);
    bool usbSend(const std::vector<std::vector<uint8_t>>& payloads, const usb::UsbLinkID& link);
    void dropLink(const ReceiverEndpoint& endpoint, const std::string& reason);
    std::string peerLabel(const ReceiverEndpoint& endpoint) const;

    // The cable side (TabletReceiverCable.cpp).
    void applyRoutes();
    void startUsb();
    void stopUsb();
    void handleUsbEvent(const usb::UsbLinkEvent& event);
    void cableOpened(const usb::UsbLinkID& link);
    void cablePayload(const CableStep& step, const usb::UsbLinkID& link);
    void cableTick();
    void dropCableLink(const usb::UsbLinkID& link, const std::string& reason, bool refuse);
    bool forgetCableLink(const usb::UsbLinkID& link);
    std::optional<Release> endpointClosed(const ReceiverEndpoint& endpoint);
    void usbDiagnostic(ReceiverDiagnostic::UsbStep step, std::optional<int64_t> device,
                       std::optional<std::string_view> detail = std::nullopt);

    // The Wi-Fi route's listener and this Mac's network path (TabletReceiverWifi.cpp).
    void startWifi();
    void stopWifi();
    void closeWifiServer();
    void listenerStateChanged(platform::QuicState state, std::optional<platform::QuicError> error,
                              const LinkServer* server, const std::string& serviceName);
    void retryListener(const std::string& text);
    void retryFired();
    void startPathMonitor();
    void pathChanged(const link::NetworkPath& path);

    // Wi-Fi peers: admission, trust and pairing lines, control-stream routing, link preferences,
    // disconnects (TabletReceiverWifiPeers.cpp).
    bool admitWifiPeer(quic::LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                       const std::string& label);
    void updateLatencyActivity();
    void wifiPairingRequested(const std::optional<link::TrustDecision>& decision,
                              const std::optional<link::PeerFingerprint>& fingerprint,
                              const std::string& label);
    void wifiHandshakesRefused(const std::string& address, uint32_t refused);
    void wifiAdvertisementChanged(platform::ServiceAdvertiser::State state, const std::string& name,
                                  const std::string& text);
    void wifiPairingCode(const link::PairingVerdict& verdict,
                         const link::PeerFingerprint& fingerprint, const std::string& label);
    void wifiAllowRequested(const std::string& name, const link::PeerFingerprint& fingerprint);
    void receiveWifiStreamMessage(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                  uint64_t receivedAt);
    void linkPreferencesReceived(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                 uint64_t receivedAt);
    void applySmoothing(link::PenSmoothing smoothing);
    void wifiPeerDisconnected(quic::LinkPeerID peer, const link::LinkCloseReason& reason,
                              const link::LinkMetrics& metrics);
    // Forgets a peer that is gone: its waiting samples, claims and preferences.
    void forgetWifiPeerState(quic::LinkPeerID peer);

    // Wi-Fi pen samples and the playout buffer (TabletReceiverPlayout.cpp).
    void receiveWifiDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                             uint64_t receivedAt, std::optional<link::PenSampleTiming> timing);
    void deliverWifiSample(const PlayoutItem& item);
    void movePenIfSamePeer(const PlayoutItem& item);

    // Link quality, coaching, the pen stream report, peer-to-peer and the radio, done by
    // ReceiverLinkQuality with the receiver as its host (TabletReceiverLinkQuality.cpp).
    class QualityHost;
    void assessLinkQuality();
    void sendQualityReport(const link::LinkQualityReading& reading, quic::LinkPeerID peer,
                           uint64_t now);
    void penStreamReport();
    void updatePeerToPeer();

    // Status (TabletReceiverStatus.cpp): every recomputed field of the status, into next, for
    // the publisher.
    void rebuildStatus(ReceiverStatus& next, uint64_t now);

    // Timers and held output (TabletReceiverTimers.cpp).
    void armTimers();
    bool tenthSecondHasWork() const;
    void wakeTenthSecondTick();
    void tenthSecondTick();
    bool halfSecondHasWork();
    void wakeHalfSecondTick();
    void halfSecondTick();
    void armCountdownWake();
    void checkPostingPermission();
    void releaseHeldOutput(const std::optional<Release>& release,
                           std::optional<std::string_view> reason);
    void notePostFailure(std::string_view name);
    void scheduleHeldOutputCheck();
    void heldOutputCheck();

    platform::SerialQueue& queue_;
    // Delayed steps and timer handlers hold this weakly: a step that fires after the receiver is
    // gone does nothing.
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
    EventHandler onEvent_;
    ReceiverConfiguration configuration_;
    ReceiverServices services_;
    // The sink the core posts through: the services' sink, keeping why typing failed.
    std::shared_ptr<TypingFailureWitness> coreSink_;
    std::unique_ptr<Core> core_;
    bool running_ = false;
    bool ownerEnabled_ = true;
    probe::SuspendGate gate_;
    bool postingAllowed_ = false;
    PermissionCheck permissionCheck_;
    SessionCheck sessionCheck_;
    // Held behind a pointer so that this header needs none of the link libraries; the references
    // name its parts for the receiver's files.
    std::unique_ptr<LinkState> linkState_;
    Cables& cables_;
    // The step of the cable payload being handled, kept so that its storage is reused.
    CableStep& cableStep_;
    std::optional<quic::LinkIdentity>& identity_;
    std::map<quic::LinkPeerID, quic::PeerCertificate>& wifiPeers_;
    std::unique_ptr<LinkServer> server_;
    bool awayNoticeQueued_ = false;
    std::unique_ptr<ServerDelegate> serverDelegate_;
    std::shared_ptr<quic::TrustAuthority> trust_;
    int64_t wifiAttempts_ = 0;
    std::optional<platform::DelayedItem> wifiRetry_;
    bool pairingOpenedAtStart_ = false;
    bool allowListening_ = false;
    std::unique_ptr<usb::UsbLinkService> usb_;
    bool usbStopping_ = false;
    // The log has said that usbmuxd is not running, since the last Listen it accepted.
    bool usbWaitingSaid_ = false;
    // The stored link identity is there but cannot be read; forgetting all iPads replaces it.
    bool identityDamaged_ = false;
    std::set<int64_t> usbDevices_;
    std::map<int64_t, int64_t> usbFailures_;
    Ownership ownership_;
    // The two ticks run only while they have work; anything that publishes the status may have
    // given them some and wakes them.
    bool ticksRunning_ = false;
    std::unique_ptr<platform::QueueSource> tenthTick_;
    std::unique_ptr<platform::QueueSource> halfTick_;
    // Wakes at the next instant an open offer's shown countdown changes while the half-second
    // tick sleeps.
    std::unique_ptr<platform::OneShotTimer> countdownWake_;
    bool permissionAnnounced_ = false;
    // A payload arrived since the last half-second tick: the status has counts to show.
    bool payloadSinceHalfTick_ = false;
    // This Mac's network path.
    std::unique_ptr<quic::NetworkPathMonitor> pathMonitor_;
    link::NetworkPathTracker pathTracker_;
    // Wi-Fi peers' wishes, playout and measures.
    link::PeerLinkPreferences<quic::LinkPeerID> peerPreferences_;
    std::unique_ptr<platform::LatencyActivity::Hold> latencyActivity_;
    WifiPlayout playout_;
    diagnostics::ReceiverTiming timing_;
    std::shared_ptr<PenArrivalLog> penArrivals_ = std::make_shared<PenArrivalLog>();
    std::unique_ptr<QualityHost> qualityHost_;
    ReceiverLinkQuality quality_;
    ReceiverStatus status_ = ReceiverStatus::blank();
    ReceiverStatusPublisher statusPublisher_;
    bool cableStepBusy_ = false;
    std::optional<std::vector<uint8_t>> catalog_;
    std::optional<std::vector<std::vector<uint8_t>>> installedPages_;
    int64_t releaseFailures_ = 0;
    probe::OutputAttentionTracker attention_;
    bool heldCheckScheduled_ = false;
    std::optional<std::string> lastOutputError_;
    bool typingScheduled_ = false;
    // Typing was refused for an unknown lock state and the log said so; said again only after
    // the session reported its lock state in between.
    bool saidLockStateUnknown_ = false;
    bool scrollScheduled_ = false;
    std::function<bool(double, double)> displayWindowCheck_;
    display::DisplayStrokeGate strokeGate_;
};

}  // namespace vellox::receiver
