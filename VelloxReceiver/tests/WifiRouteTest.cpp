// The Wi-Fi route on its own: the in-memory link server, the path monitor double and a recording
// owner, all on one queue in virtual time.

#include "VelloxReceiver/WifiRoute.h"

#include "LinkFraming/MacAway.h"
#include "LinkFraming/SpikePacket.h"
#include "VelloxLink/LinkPreferences.h"
#include "VelloxReceiver/tests/RouteRig.h"

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;
using Kind = framing::SpikePacket::Kind;

namespace {

// Every test builds the route with start() and then drives it from the listener's side. Calls that
// act on the route or its server go through on(), so they run on the queue the route was given.
// The expectations are read directly afterwards.
class WifiRouteTest : public RouteRig {
protected:
    // A derived destructor runs before its members and its base go away, so the route is stopped,
    // and the work this leaves on the queue is run, while everything it may touch still exists. A
    // test that has stopped the route itself makes this the second stop().
    ~WifiRouteTest() override {
        if (route) on([&] { route->stop(); });
        queue.runReady();
    }

    void start(bool playout = true) {
        configuration.wifiPlayout = playout;
        route = std::make_unique<WifiRoute>(context());
        on([&] { route->start(); });
        // A fatal assertion leaves only start(), not the test that called it. Here it keeps
        // server() from taking back() of an empty list.
        ASSERT_FALSE(servers.empty());
        on([&] { server().report(platform::QuicState::ready); });
    }
    // The newest listener. A restart appends another one, so a reference kept across a restart
    // would point at the failed one.
    MemoryLinkServer& server() { return *servers.back(); }
    void trust(const link::PeerFingerprint& who, const std::string& label) {
        (void)credentials.trust->pinWired(who, label, false);
    }
    // Gives nothing when the route refuses the peer. The id is read as soon as on() returns, so
    // the connection has to be decided by then.
    std::optional<quic::LinkPeerID> connect(const link::PeerFingerprint& who,
                                            const std::string& label) {
        std::optional<quic::LinkPeerID> id;
        on([&] { id = server().connect(MemoryLinkServer::Peer({who, label})); });
        return id;
    }

    std::unique_ptr<WifiRoute> route;
};

// A peer becomes the route's only when the trust book holds it, no other iPad holds the pen and
// the owner has room for it; a refused claim is given back.
TEST_F(WifiRouteTest, AdmitsAPeerOnlyWithTrustAClaimAndTheOwnersRoom) {
    // ownerAsked tells the refusals apart: 0 means that trust or the pen claim already failed and
    // the owner was never asked, while 1 with admitted false is the owner's own refusal.
    struct Case {
        const char* name;
        bool trusted;
        bool cableOpen;  // an unproven cable holds the pen
        bool ownerAdmits;
        bool admitted;
        std::size_t ownerAsked;
        const char* line;
    };
    const Case cases[] = {
        {"trusted, with room", true, false, true, true, 1, "iPad connected over Wi-Fi: \"Pad\""},
        {"not paired", false, false, true, false, 0, ": not paired."},
        {"a cable holds the pen", true, true, true, false, 0,
         ": another iPad is using this computer."},
        {"the core is full", true, false, false, false, 1,
         "Refused \"Pad\": connection limit reached."},
    };
    start(false);
    // Each case gets its own fingerprint. With a shared one, the trust pinned in the first case
    // would still hold in "not paired".
    uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh owner, so that counts and log lines of the case before can't satisfy this one.
        owner = RecordingRouteOwner{};
        owner.admits = c.ownerAdmits;
        const ReceiverEndpoint cable = ReceiverEndpoint::usb({9, 1});
        if (c.cableOpen) ownership.attachCable(cable);
        const auto who = fingerprint(seed++);
        if (c.trusted) trust(who, "Pad");
        const auto peer = connect(who, "Pad");
        EXPECT_EQ(peer.has_value(), c.admitted);
        EXPECT_EQ(owner.admitted.size(), c.ownerAsked);
        EXPECT_TRUE(owner.logged(c.line));
        EXPECT_EQ(route->peers().size(), c.admitted ? 1u : 0u);
        EXPECT_EQ(route->holdsLatencyActivity(), c.admitted);
        // In the cable case the cable is still attached at this point and 0 is expected all the
        // same: an unproven cable blocks the claim without being listed as a holder. In "the core
        // is full" the 0 shows that the claim was given back.
        EXPECT_EQ(ownership.holders().size(), c.admitted ? 1u : 0u);
        // An admitted peer has to go before the next case, or its entry and its hold on the pen
        // would spoil the zeros expected there.
        if (peer)
            on([&] {
                server().drop(*peer,
                              link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}});
            });
        ownership.release(cable);
    }
}

// A failed listener is restarted after 1, 2, 4, 8, 15, 30, 30 and 30 s, and then no more; a
// listener that became ready starts the schedule over.
TEST_F(WifiRouteTest, RestartsAFailedListenerOnItsScheduleAndThenGivesUp) {
    start();
    const auto fail = [&] {
        on([&] { server().report(platform::QuicState::failed, platform::QuicError{"gone"}); });
    };
    // This failure uses up the 1 s step and the restarted listener becomes ready. The loop below
    // therefore has to begin at 1 s again, not at 2 s.
    fail();
    advance(1000 * ms);
    on([&] { server().report(platform::QuicState::ready); });
    EXPECT_EQ(status.wifi, ReceiverStatus::Transport::ready());

    const uint64_t delays[] = {1, 2, 4, 8, 15, 30, 30, 30};
    // No listener made in this loop reports ready, so each fail() hits the newest one and moves
    // the schedule one step on.
    for (uint64_t seconds : delays) {
        const std::size_t made = servers.size();
        fail();
        EXPECT_EQ(status.wifi,
                  ReceiverStatus::Transport::failed("listener failed: gone; retrying"));
        EXPECT_EQ(route->server(), nullptr);
        // Stops one tick short of the delay, then takes that tick. For the 4 s step nothing may be
        // made at 4000 * ms - 1, and exactly one listener at 4000 * ms.
        advance(seconds * 1000 * ms - 1);
        EXPECT_EQ(servers.size(), made) << seconds << " s: not yet";
        advance(1);
        EXPECT_EQ(servers.size(), made + 1) << seconds << " s";
    }
    // The ninth failure in a row finds the schedule used up, and the status loses its ";
    // retrying".
    fail();
    EXPECT_EQ(status.wifi, ReceiverStatus::Transport::failed("listener failed: gone"));
    const std::size_t made = servers.size();
    // Four times the longest delay, so a restart that was still pending would show.
    advance(120'000 * ms);
    EXPECT_EQ(servers.size(), made);
    EXPECT_EQ(route->server(), nullptr);
}

// What an admitted peer sends reaches the owner by its kind and lane; nothing of a peer that is
// not admitted does.
TEST_F(WifiRouteTest, HandsTheOwnerOnlyWhatBelongsOnEachLane) {
    // Playout is off, since the payloads are counted right after each delivery, before time moves
    // on.
    start(false);
    const auto who = fingerprint(7);
    trust(who, "Pad");
    const auto peer = connect(who, "Pad");
    ASSERT_TRUE(peer);
    // The server knows this peer, but its fingerprint was never pinned and the route has not
    // admitted it. The 0 is only a placeholder until addPeer returns.
    quic::LinkPeerID stranger{0};
    on([&] { stranger = server().addPeer(MemoryLinkServer::Peer({fingerprint(8), "Other"})); });

    enum class Lane { datagram, stream };
    struct Case {
        const char* name;
        Lane lane;
        bool admittedPeer;
        std::vector<uint8_t> bytes;
        bool forwarded;
    };
    // The same kind of bytes appears on both lanes: a hover packet passes as a datagram and is
    // dropped on the stream, and the watch command does the reverse.
    const Case cases[] = {
        {"pen datagram", Lane::datagram, true, packet(Kind::hover, 1), true},
        {"pen datagram of a stranger", Lane::datagram, false, packet(Kind::hover, 2), false},
        {"command on the datagram lane", Lane::datagram, true, framing::MacAwayWatch{}.encode(),
         false},
        {"command on the stream", Lane::stream, true, framing::MacAwayWatch{}.encode(), true},
        {"command of a stranger", Lane::stream, false, framing::MacAwayWatch{}.encode(), false},
        {"pen packet on the stream", Lane::stream, true, packet(Kind::hover, 3), false},
        {"link preferences stay with the route", Lane::stream, true,
         link::LinkPreferences{link::PenSmoothing::smoothest, false}.encode(), false},
        {"unknown bytes", Lane::stream, true, {'V', 'L', 'X', 'Q', 1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.payloads.clear();
        const quic::LinkPeerID from = c.admittedPeer ? *peer : stranger;
        const uint64_t receivedAt = queue.now();
        on([&] {
            if (c.lane == Lane::datagram) {
                server().pen(from, c.bytes, receivedAt, link::PenSampleTiming{0, 0});
            } else {
                server().command(from, c.bytes, receivedAt);
            }
        });
        // Fatal, because the checks below read payloads[0].
        ASSERT_EQ(owner.payloads.size(), c.forwarded ? 1u : 0u);
        if (c.forwarded) {
            EXPECT_EQ(owner.payloads[0].bytes, c.bytes);
            EXPECT_EQ(owner.payloads[0].endpoint, ReceiverEndpoint::wifi(*peer));
            EXPECT_EQ(owner.payloads[0].since, receivedAt);
        }
        // Gives each case a different arrival time, so a time left over from an earlier case would
        // not match.
        advance(10 * ms);
    }
    // The preferences were not forwarded, yet they took effect in the route, and the unknown bytes
    // after them changed nothing.
    EXPECT_EQ(route->playout().smoothing(), link::PenSmoothing::smoothest);
}

// A peer that goes is closed for the owner and ends Display mode on it; stopping closes the rest
// and lets the latency activity go.
TEST_F(WifiRouteTest, ClosesPeersThatGoAndEveryPeerAtStop) {
    start();
    // Two links of one iPad.
    const auto first = fingerprint(1);
    trust(first, "One");
    // Only the fingerprint was pinned, so the second link gets in under another label. It also
    // shows that a link of the same iPad doesn't count as another holder of the pen.
    const auto one = connect(first, "One");
    const auto two = connect(first, "One again");
    ASSERT_TRUE(one && two);
    // One activity for the whole route, not one for each of the two links.
    EXPECT_EQ(latency->held(), 1);

    on([&] {
        server().drop(*one, link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}});
    });
    EXPECT_EQ(owner.closed, (std::vector<RecordingRouteOwner::Closed>{
                                {ReceiverEndpoint::wifi(*one), "iPad disconnected"}}));
    EXPECT_EQ(owner.displayClosings(), 1);
    EXPECT_TRUE(owner.logged("iPad disconnected from Wi-Fi ("));
    EXPECT_EQ(latency->held(), 1) << "another peer is still linked";

    on([&] { route->stop(); });
    // One closing from the drop and one from the stop: the link that had already gone is not
    // closed again.
    EXPECT_EQ(owner.closed.size(), 2u);
    EXPECT_EQ(owner.closed.back().endpoint, ReceiverEndpoint::wifi(*two));
    EXPECT_TRUE(route->peers().empty());
    EXPECT_EQ(latency->held(), 0);
    EXPECT_EQ(status.wifi, ReceiverStatus::Transport::off());
    EXPECT_EQ(route->server(), nullptr);
}

}  // namespace
