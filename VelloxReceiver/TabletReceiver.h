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
#include "VelloxDiagnostics/ReceiverTiming.h"
#include "VelloxReceiver/CableRoute.h"
#include "VelloxReceiver/DataFolderWatch.h"
#include "VelloxReceiver/PenBacklog.h"
#include "VelloxReceiver/PenPolling.h"
#include "VelloxReceiver/ReceiverServices.h"
#include "VelloxReceiver/ReceiverStatusPublisher.h"
#include "VelloxReceiver/RouteOwner.h"
#include "VelloxReceiver/TypingFailureWitness.h"
#include "VelloxReceiver/Values/PenArrivalLog.h"
#include "VelloxReceiver/Values/ReceiverConfiguration.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/Values/ReceiverLimits.h"
#include "VelloxReceiver/WifiRoute.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::display {
class DisplayReply;
class DisplaySourcesPage;
}  // namespace vellox::display

namespace vellox::receiver {

// The single owner of every iPad link: it starts and stops the cable and Wi-Fi routes (CableRoute,
// WifiRoute), which authenticate iPads and hand their payloads back through RouteOwner; it admits
// and arbitrates iPads, hands every payload to the pen input core and turns the results into
// replies, app events, log lines and status, guards held input, and routes Display-mode requests
// between the iPads and the app.
//
// Lives on its queue: every operation, every usbmuxd and link-server callback, every timer and
// delayed step runs there, one at a time, so no state needs a lock (the pen arrival log carries
// its own, for the app's thread); the desktop's displays are read on a queue of their own, which
// the receiver never waits on, and only what was read comes back. The routes' services share the
// queue and call back synchronously, possibly while the receiver is inside a call into them;
// every such path looks its state up again afterwards. Only suspend and stopSynchronously may be
// called from another thread: they wait for the queue, and refuse to run on it
// (SerialQueueError).
class TabletReceiver : private DataFolderOwner {
public:
    using Core = probe::SpikeReceiverCore<ReceiverEndpoint>;
    using Cables = CableRoute::Cables;
    using Ownership = link::ControllerOwnership<ReceiverEndpoint>;
    using EventHandler = std::function<void(const ReceiverEvent&)>;
    using PermissionCheck = std::function<bool()>;
    using SessionCheck = std::function<platform::LoginSessionState()>;

    static constexpr int pairingWindowMinutes = ReceiverLimits::pairingWindowMinutes;
    static constexpr int pairingWrongCodeLimit = ReceiverLimits::pairingWrongCodeLimit;
    static constexpr uint16_t linkVersion = CableRoute::linkVersion;
    static constexpr uint16_t usbPort = CableRoute::port;
    static constexpr const char* usbClientVersion = CableRoute::clientVersion;
    static constexpr std::string_view usbWaitingText = CableRoute::waitingText;
    static constexpr uint64_t tenthSecond = 100'000'000;
    static constexpr uint64_t halfSecond = 500'000'000;
    static constexpr uint64_t heldCheckDelay = 150'000'000;
    static constexpr uint64_t typingDelayCap = 1'000'000'000;
    static constexpr uint64_t momentumDelayCap = 100'000'000;
    static constexpr int64_t labelBytes = WifiRoute::labelBytes;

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
    // on its own, so an idle receiver is not woken to ask. With `whileTrue`, only while it answers
    // true (asked on the receiver's queue): an answer the watch does not cover is polled.
    void announcePostingPermissionChanges(std::function<bool()> whileTrue = {});
    // From any thread: asks the permission check again at once.
    void postingPermissionMayHaveChanged();
    void applyInputGate(ReceiverDiagnostic::InputReason reason);
    void loadIdentityAndTrust() override;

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
    void publishStatus() override;

    // --- Read access

    // Readable from any thread.
    const std::shared_ptr<PenArrivalLog>& penArrivals() const { return penArrivals_; }
    const ReceiverStatus& status() const { return status_; }
    const ReceiverConfiguration& configuration() const { return configuration_; }
    const Core& core() const { return *core_; }
    const Cables& cables() const { return cable_.cables(); }
    const Ownership& ownership() const { return ownership_; }
    bool isRunning() const { return running_; }
    // Whether the tenth-second and half-second ticks are armed, for the tests of their sleep.
    bool tenthSecondTickArmed() const { return tenthTick_ && !tenthTick_->isCancelled(); }
    bool halfSecondTickArmed() const { return halfTick_ && !halfTick_->isCancelled(); }
    const probe::SuspendGate& gate() const { return gate_; }
    const usb::UsbLinkService* usbService() const { return cable_.service(); }
    const LinkServer* linkServer() const { return wifi_.server(); }
    const std::optional<quic::LinkIdentity>& identity() const { return credentials_.identity; }
    const std::shared_ptr<quic::TrustAuthority>& trust() const { return credentials_.trust; }
    platform::SerialQueue& queue() const { return queue_; }
    const WifiPlayout::Buffer& playout() const { return wifi_.playout().buffer(); }
    const link::LinkQualityTracker& qualityTracker() const { return wifi_.quality().tracker(); }
    const link::StallCover& stallCover() const { return wifi_.quality().stallCover(); }
    const std::optional<link::RadioReading>& radio() const { return wifi_.quality().radio(); }
    bool holdsLatencyActivity() const { return wifi_.holdsLatencyActivity(); }
    const link::MacPeerToPeerPolicy& peerToPeerPolicy() const {
        return wifi_.quality().peerToPeerPolicy();
    }

private:
    using Release = probe::SpikePenOutput::Release;

    // What the routes tell the receiver (RouteOwner; TabletReceiverDispatch.cpp).
    bool admit(const ReceiverEndpoint& endpoint) override;
    bool controls(const ReceiverEndpoint& endpoint) const override;
    void linkPayload(std::span<const uint8_t> bytes, const ReceiverEndpoint& endpoint, uint64_t now,
                     uint64_t since) override;
    void letGoIfStoodStill(const ReceiverEndpoint& endpoint, uint64_t now) override;
    void linkClosed(const ReceiverEndpoint& endpoint, std::string_view reason) override;
    void dropLink(const ReceiverEndpoint& endpoint, const std::string& reason) override;
    void emit(const ReceiverEvent& event) override;
    void wifiPairingFailed(std::string text) override;
    // What the data folder's watch tells the receiver (DataFolderOwner; TabletReceiver.cpp).
    void linksStartAgain() override;
    void dropLinksOf(const std::vector<link::TrustRecord>& untrusted) override;
    std::vector<link::PeerFingerprint> linkedPeers() const override;

    RouteContext routeContext();
    // Why the secret store failed with `status` (an errno value) where it keeps its items, as the
    // description in the trust problem: the data folder, what is wrong with it and what to do, in
    // words; nothing when the store keeps its items nowhere a user could look.
    std::optional<std::string> unusableDataFolder(int32_t status) const;
    // Whether the stored link identity is there but cannot be read, as known or as found now.
    bool storedIdentityDamaged();
    // Runs a delayed step only while the receiver lives, on its queue.
    std::function<void()> guarded(std::function<void()> step);
    // Has the desktop's displays read again off this queue, and then takes them up here.
    void refreshDisplays(const char* reason);
    // Maps by the displays the desktop answers with now; what the new layout lets go of is
    // released for `reason`.
    void takeUpDisplays(const char* reason);
    void applyNaturalScrolling();
    // Starts the routes the configuration turns on and stops the others.
    void applyRoutes();

    // Payload dispatch (TabletReceiverDispatch.cpp).
    bool strokeGateDrops(std::span<const uint8_t> payload, const ReceiverEndpoint& endpoint,
                         uint64_t now);
    // Whether a cable's pen sample waited in the link while the receiver stood still, so that
    // the pen was let go before it; such samples are not drawn (PenBacklog).
    bool cableBacklog(const ReceiverEndpoint& endpoint, uint64_t now);
    // Ends a cable backlog that has been read whole, on the tenth-second tick, so a stall that
    // covered the lift too is said at once, not with the next stroke.
    void settleCableBacklog(uint64_t now);
    // The line of the samples a cable backlog held that were not drawn; none when none was.
    void sayCableHeldUp();
    // A Wi-Fi pen sample on another link of the controlling iPad takes the pen along.
    void movePenIfSamePeer(std::span<const uint8_t> bytes, quic::LinkPeerID peer);
    void applyResult(const Core::DatagramResult& result, const ReceiverEndpoint& endpoint,
                     uint64_t now);
    void sendTo(const ReceiverEndpoint& endpoint, std::vector<uint8_t> payload);
    void controllerSwitched(const Core::NewSession& session, const ReceiverEndpoint& endpoint,
                            uint64_t now);
    void scheduleTypingStep(uint64_t delay);
    void typingStep();
    // `why`: what stopped it, when the session says ("the screen is locked").
    void reportTypingInterruption(std::optional<std::string> why = std::nullopt);
    void scheduleScrollMomentum(uint64_t at, uint64_t now);
    void scrollMomentumStep();
    void sendAppList(const ReceiverEndpoint& endpoint);
    void sendPickerRecords(const std::vector<std::vector<uint8_t>>& pages,
                           const ReceiverEndpoint& endpoint);
    std::string peerLabel(const ReceiverEndpoint& endpoint) const;

    // Status (TabletReceiverStatus.cpp): every recomputed field of the status, into next, for
    // the publisher.
    void rebuildStatus(ReceiverStatus& next, uint64_t now);

    // Timers and held output (TabletReceiverTimers.cpp).
    void armTimers();
    bool tenthSecondHasWork() const;
    // The core's idle evictions and quiet releases, from the tenth-second tick or before a
    // sample that finds the pen's let-go overdue.
    void coreHousekeeping(uint64_t now);
    // When the pen's quiet release falls due.
    uint64_t penQuietDue() const;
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
    LinkCredentials credentials_;
    bool pairingOpenedAtStart_ = false;
    bool allowListening_ = false;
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
    std::function<bool()> announcedWhile_;
    bool permissionWatched() const;
    // A payload arrived since the last half-second tick: the status has counts to show.
    bool payloadSinceHalfTick_ = false;
    diagnostics::ReceiverTiming timing_;
    std::shared_ptr<PenArrivalLog> penArrivals_ = std::make_shared<PenArrivalLog>();
    ReceiverStatus status_ = ReceiverStatus::blank();
    ReceiverStatusPublisher statusPublisher_;
    std::optional<std::vector<uint8_t>> catalog_;
    std::optional<std::vector<std::vector<uint8_t>>> installedPages_;
    int64_t releaseFailures_ = 0;
    probe::OutputAttentionTracker attention_;
    bool heldCheckScheduled_ = false;
    std::optional<std::string> lastOutputError_;
    // The desktop's displays are being read off the queue; once more after that reading.
    bool displaysReading_ = false;
    bool displaysReadAgain_ = false;
    bool typingScheduled_ = false;
    // Typing was refused for an unknown lock state and the log said so; said again only after
    // the session reported its lock state in between.
    bool saidLockStateUnknown_ = false;
    bool scrollScheduled_ = false;
    std::function<bool(double, double)> displayWindowCheck_;
    display::DisplayStrokeGate strokeGate_;
    PenPolling penPolling_;
    PenBacklog penBacklog_;
    DataFolderWatch folder_;
    CableRoute cable_;
    WifiRoute wifi_;
};

}  // namespace vellox::receiver
