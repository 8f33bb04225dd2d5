#pragma once

#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/NetworkPath.h"
#include "VelloxLink/PeerLinkPreferences.h"
#include "VelloxQUIC/PeerCertificate.h"
#include "VelloxReceiver/LinkServer.h"
#include "VelloxReceiver/ReceiverLinkQuality.h"
#include "VelloxReceiver/RouteOwner.h"
#include "VelloxReceiver/WifiPlayout.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace vellox::quic {
class NetworkPathMonitor;
}  // namespace vellox::quic

namespace vellox::receiver {

// The Wi-Fi route: the link server's delegate and its owner. It starts the listener with its
// advertisement and restarts it on a fixed back-off after a failure, follows this computer's
// network path, admits trusted iPads through the owner (against the controller claims), says
// what trust, pairing and allow requests decided, keeps each peer's link preferences and the
// smoothing they choose, evens out pen samples in the playout buffer before it hands them to the
// owner, measures the link (ReceiverLinkQuality), and holds the latency activity while iPads are
// connected. It sets the status's `wifi` and `wifiAdvertisement`.
//
// Lives on the receiver queue. The server shares it and calls its delegate synchronously, from
// inside its own operations (stopping it reports every peer's disconnect before it returns).
class WifiRoute final : private LinkServerDelegate {
public:
    // The longest iPad name a log line quotes, in bytes.
    static constexpr int64_t labelBytes = 64;

    explicit WifiRoute(const RouteContext& receiver);
    ~WifiRoute() override;

    WifiRoute(const WifiRoute&) = delete;
    WifiRoute& operator=(const WifiRoute&) = delete;

    // Starts the server unless it runs or a restart is pending; it needs the link identity and the
    // trust authority. Publishes nothing: the callers do.
    void start();
    // Cancels a pending restart and closes the server with every peer.
    void stop();
    // Follows this computer's network path from now on; does nothing while it follows it.
    void startPathMonitor();
    // Stops and drops the path monitor and forgets the last path, so the next start judges the
    // network afresh rather than against what it was before the stop.
    void stopPathMonitor();
    // Stops the server's peers and restarts the listener later ("cannot listen: …").
    void listenerFailed(const std::string& text);
    // The next stop lets each link linger longer: its iPad was told why it closes.
    void setAwayNoticeQueued(bool queued) { awayNoticeQueued_ = queued; }

    LinkServer* server() { return server_.get(); }
    const LinkServer* server() const { return server_.get(); }
    // The admitted peers and who they proved to be.
    const std::map<quic::LinkPeerID, quic::PeerCertificate>& peers() const { return peers_; }
    bool admitted(quic::LinkPeerID peer) const { return peers_.contains(peer); }
    // "Wi-Fi" and the peer's quoted name, or "Wi-Fi" for a peer not admitted.
    std::string label(quic::LinkPeerID peer) const;
    // Disconnects an admitted peer (replaced), with a log line.
    void drop(quic::LinkPeerID peer, const std::string& reason);
    // The user is answering this peer's allow request and the answer's lines are said by the
    // caller: a close that answer brings adds no line of its own.
    void allowAnswered(quic::LinkPeerID peer);
    bool wantsPeerToPeer(quic::LinkPeerID peer) const { return preferences_.wantsPeerToPeer(peer); }
    bool playoutOn() const { return receiver_.configuration.wifiPlayout; }
    const WifiPlayout& playout() const { return playout_; }
    // The smoothing the status shows for a Wi-Fi controller.
    link::PenSmoothing shownSmoothing() const;
    ReceiverLinkQuality& quality() { return quality_; }
    const ReceiverLinkQuality& quality() const { return quality_; }
    bool holdsLatencyActivity() const { return latencyActivity_ != nullptr; }
    // The peer's pen was let go for quiet while this computer stood still, long after the let-go
    // fell due at `due`. Its samples received by then waited in the playout buffer through the
    // stall: had the receiver run, they would have been drawn before the let-go; now they would
    // press where the stroke was when the stall began. They are not drawn, and the stroke goes on
    // from the samples received since, as a new contact where the pen is now. The samples held up
    // in the network meanwhile are dropped as late by the link itself; all of them are counted in
    // one line, said once what the stall held up has been read: with the first sample received
    // since, or at the next tick. A stall past the iPad's limit ended the link on the iPad's side
    // meanwhile: nothing the link still hands on is drawn, and the line counts it too, said at the
    // latest as the link closes.
    void penLetGoAfterStall(quic::LinkPeerID peer, uint64_t due);
    // The receiver's tenth-second tick, which runs while Wi-Fi iPads are linked: one a second or
    // more after the one before finds that this computer stood still in between.
    void tick(uint64_t now);
    // The link's counters of the peer without what a stall of this computer held up: the held-up
    // lines' samples that the link took for late, or never saw (the iPad could not send them while
    // this computer took nothing), were this computer's, not the network's.
    link::DatagramFreshness::Counters
    networkCounters(quic::LinkPeerID peer, link::DatagramFreshness::Counters counters) const;
    // Whether what a stall held up is still being read (a let-go not yet said, or a stall no tick
    // has seen yet): until it is counted, the link's late samples may be the stall's.
    bool readingStall(uint64_t now) const;

private:
    // The link server's calls.
    bool shouldAdmit(quic::LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                     const std::string& label) override;
    void didReceiveDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer) override;
    void didReceiveTimedDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                 uint64_t receivedAt,
                                 std::optional<link::PenSampleTiming> timing) override;
    void didReceiveStreamMessage(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                 uint64_t receivedAt) override;
    void didDisconnect(quic::LinkPeerID peer, const link::LinkCloseReason& reason,
                       const link::LinkMetrics& metrics) override;
    void didDecideTrust(const std::optional<link::TrustDecision>& decision,
                        const std::optional<link::PeerFingerprint>& fingerprint,
                        const std::string& label) override;
    void didRefuseHandshakes(const std::string& address, uint32_t refused) override;
    void didChangeAdvertisement(platform::ServiceAdvertiser::State state, const std::string& name,
                                const std::string& text) override;
    void didReceivePairingCode(const link::PairingVerdict& verdict,
                               const link::PeerFingerprint& fingerprint,
                               const std::string& label) override;
    void didRequestWifiAllow(quic::LinkPeerID peer, const std::string& name,
                             const link::PeerFingerprint& fingerprint,
                             link::AllowCode code) override;

    bool live(const char* operation) const;
    void closeServer();
    void listenerStateChanged(platform::QuicState state, std::optional<platform::QuicError> error,
                              const LinkServer* server);
    void retryFired();
    void pathChanged(const link::NetworkPath& path);
    void receiveDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                         uint64_t receivedAt, std::optional<link::PenSampleTiming> timing);
    void deliver(const PlayoutItem& item);
    // Whether the sample waited in the playout buffer through a stall of this computer that let
    // its pen go; counted, and said once the samples received since come.
    bool waitedThroughStall(const PlayoutItem& item);
    // The pen samples of the peer the link dropped as late (late or recovered late) and counted as
    // lost so far.
    struct Missed {
        uint64_t late = 0;
        uint64_t lost = 0;
    };
    Missed missed(quic::LinkPeerID peer) const;
    static Missed missedOf(const link::DatagramFreshness::Counters& counters);
    // Starts counting what a stall held up of the peer's samples, or goes on with it: those that
    // waited in the playout buffer since before `due` are not drawn.
    void holdUp(quic::LinkPeerID peer, uint64_t due);
    // Whether the iPad may have ended the peer's link while this computer stood still past its
    // limit.
    bool outlivedByStall(quic::LinkPeerID peer, uint64_t now);
    // Whether a sample of a link such a stall outlived is one the stall held up: one sent before
    // this computer ran again, as its send time at the link's pace before the stall tells, or any
    // when that pace is not known (no timed sample came before it). The first sent later shows
    // that the iPad kept the link: the link is no longer taken as outlived, and that sample and
    // the rest are drawn.
    bool heldUpByLongStall(quic::LinkPeerID peer,
                           const std::optional<link::PenSampleTiming>& timing);
    // Marks the links a stall past the iPad's limit outlived, as the first tick or sample after it
    // finds it, and forgets them once this side's own limit has passed since the stall's end.
    void noticeStall(uint64_t now);
    // Says how many samples the stall held up that were not drawn, once: all between the last
    // drawn before it and `resumed`, the first drawn after it, when that is known; else those
    // the playout buffer and the link dropped.
    // `last`: the link's missed samples as it closed, when it is gone from the server.
    void sayHeldUp(const std::optional<PlayoutItem>& resumed = std::nullopt,
                   const std::optional<Missed>& last = std::nullopt);
    // How long this computer stood still just before a silence or the iPad's close that ended a
    // link at `now`, when that stall is its cause: it outlasted the iPad's own limit, so the iPad
    // ended the link while this computer stood still, and the silence here began with the stall.
    std::optional<uint64_t> stallBehindSilence(uint64_t now) const;
    void preferencesReceived(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                             uint64_t receivedAt);
    void applySmoothing(link::PenSmoothing smoothing);
    // Forgets a peer that is gone: its waiting samples, claims and preferences.
    void forgetPeerState(quic::LinkPeerID peer, const std::optional<Missed>& last = std::nullopt);
    void updateLatencyActivity();
    // A pairing refused while locked out, without an offer or for its version is mostly refused
    // before any code is looked at: the close that follows every refusal says it, once.
    static bool toldByClose(const link::PairResult& result);
    // The line of an allow request that ended without the user's answer: turned away by the desk
    // (declined earlier, cooling down, another waiting), unanswered, or no window left to answer.
    void allowRefused(const link::AllowResult& result);
    // Whether a newcomer that connects to pair can only be told that another request is waiting:
    // an allow request holds the desk and no code is open. Any host can be one, again and again.
    bool onlyToldBusy();
    // Told once a minute, as refused handshakes are: the first at once, a count of the rest when
    // the minute is over. False when this one is only counted.
    bool tellBusy();
    void tellBusyCount();

    RouteContext receiver_;
    std::unique_ptr<LinkServer> server_;
    bool awayNoticeQueued_ = false;
    // Listener restarts scheduled since it was last ready.
    int64_t attempts_ = 0;
    std::optional<platform::DelayedItem> retry_;
    std::map<quic::LinkPeerID, quic::PeerCertificate> peers_;
    // Peers whose allow request the user answered; their close adds no line.
    std::set<quic::LinkPeerID> answeredAllow_;
    // Newcomers told "another request is waiting": when the last was told, how many since.
    std::optional<uint64_t> busyToldAt_;
    uint32_t busyCounted_ = 0;
    std::optional<platform::DelayedItem> busyCount_;
    std::unique_ptr<quic::NetworkPathMonitor> pathMonitor_;
    link::NetworkPathTracker pathTracker_;
    link::PeerLinkPreferences<quic::LinkPeerID> preferences_;
    std::unique_ptr<platform::LatencyActivity::Hold> latencyActivity_;
    WifiPlayout playout_;
    // The peer whose samples a stall held up: the let-go's due time, when the last of them was
    // read (the let-go, at first), the number of the last sample drawn before it, what the link
    // had counted missed before the stall, and the samples not drawn since.
    struct StalledPen {
        quic::LinkPeerID peer;
        uint64_t due = 0;
        uint64_t readAt = 0;
        std::optional<uint32_t> lastDrawn;
        Missed before;
        uint64_t dropped = 0;
    };
    std::optional<StalledPen> stalledPen_;
    // Each peer's last pen packet handed on to be drawn.
    std::map<quic::LinkPeerID, std::array<uint8_t, 36>> lastDrawn_;
    // Each peer's fastest one-way offset (receive time less the iPad's send time) as its last
    // timed sample on time found it: what tells when a sample was sent, on this computer's clock.
    std::map<quic::LinkPeerID, int64_t> fastestOffset_;
    // Each peer's missed samples as of the last tick, before any stall the next one finds.
    std::map<quic::LinkPeerID, Missed> seen_;
    // What the held-up lines counted of each peer's samples that the link counts as missed: those
    // it took for late, those of earlier stalls' gaps it counted as lost, and the last stall's gap
    // (its length, and the link's lost count when that stall began).
    struct HeldUp {
        uint64_t late = 0;
        uint64_t lost = 0;
        uint64_t gapLost = 0;
        uint64_t gapFrom = 0;
    };
    std::map<quic::LinkPeerID, HeldUp> heldUp_;
    // Peers whose links a stall past the iPad's limit outlived, until a sample shows that the iPad
    // kept one; the tick that stall began after, and when this side's own limit has surely ended
    // them.
    std::set<quic::LinkPeerID> outlived_;
    std::optional<uint64_t> outlivedFrom_;
    uint64_t outlivedEnded_ = 0;  // when this computer ran again after that stall
    std::optional<uint64_t> outlivedUntil_;
    // When the tick last ran while iPads were linked, and the last stall it found.
    std::optional<uint64_t> lastTickAt_;
    struct Stall {
        uint64_t from = 0;
        uint64_t to = 0;
    };
    std::optional<Stall> lastStall_;
    ReceiverLinkQuality quality_;
};

}  // namespace vellox::receiver
