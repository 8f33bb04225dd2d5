// The QUIC link server behind the receiver's link-server seam, over loopback on the real QUIC
// transport, with iPads dialling it through the QUIC link client.

#include "VelloxReceiver/QuicLinkServerAdapter.h"
#include "VelloxQUIC/tests/QuicLinkTestSupport.h"

#include <algorithm>

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;
using vellox::receiver::LinkServer;

namespace {

// What the receiver would hear, in its own terms.
struct ReceiverSide : receiver::LinkServerDelegate {
    // What shouldAdmit answers for each peer; a test that wants a refusal clears it before
    // dialling.
    bool admit = true;
    // Filled in step with admittedLabels: the same index in both belongs to the same call.
    std::vector<std::pair<LinkPeerID, link::PeerFingerprint>> admissions;
    std::vector<std::string> admittedLabels;
    // Payloads arrive as spans and are copied here, so they can be read after the delegate call is
    // over.
    std::vector<std::vector<uint8_t>> pens;
    std::vector<std::vector<uint8_t>> commands;
    // Takes one entry per call without dropping duplicates, so a peer reported twice would show as
    // an extra entry.
    std::vector<LinkPeerID> disconnects;
    std::vector<std::optional<link::PeerFingerprint>> trustChecks;
    std::vector<link::PairingVerdict> verdicts;
    struct Prompt {
        LinkPeerID peer;
        std::string name;
        link::PeerFingerprint fingerprint;
        link::AllowCode code;
    };
    std::vector<Prompt> prompts;
    // Runs inside didReceiveStreamMessage, after the payload is recorded, which lets a test answer
    // from within the delegate call. Empty unless a test sets it.
    std::function<void(LinkPeerID)> onCommand;

    bool shouldAdmit(LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                     const std::string& label) override {
        admissions.emplace_back(peer, fingerprint);
        admittedLabels.push_back(label);
        return admit;
    }
    void didReceiveDatagram(std::span<const uint8_t> payload, LinkPeerID) override {
        pens.emplace_back(payload.begin(), payload.end());
    }
    // Timed and untimed datagrams land in the same list, so a test need not know which of the two
    // calls the adapter chose.
    void didReceiveTimedDatagram(std::span<const uint8_t> payload, LinkPeerID, uint64_t,
                                 std::optional<link::PenSampleTiming>) override {
        pens.emplace_back(payload.begin(), payload.end());
    }
    void didReceiveStreamMessage(std::span<const uint8_t> payload, LinkPeerID peer,
                                 uint64_t) override {
        commands.emplace_back(payload.begin(), payload.end());
        if (onCommand) onCommand(peer);
    }
    void didDisconnect(LinkPeerID peer, const link::LinkCloseReason&,
                       const link::LinkMetrics&) override {
        disconnects.push_back(peer);
    }
    void didDecideTrust(const std::optional<link::TrustDecision>&,
                        const std::optional<link::PeerFingerprint>& fingerprint,
                        const std::string&) override {
        trustChecks.push_back(fingerprint);
    }
    void didReceivePairingCode(const link::PairingVerdict& verdict, const link::PeerFingerprint&,
                               const std::string&) override {
        verdicts.push_back(verdict);
    }
    void didRequestWifiAllow(LinkPeerID peer, const std::string& name,
                             const link::PeerFingerprint& fingerprint,
                             link::AllowCode code) override {
        prompts.push_back({peer, name, fingerprint, code});
    }
};

// Puts the adapter where the receiver would have it, with side as its delegate. The adapter is
// used on the fixture's queue, so tests wrap their calls in onQueue or queue.runSync and wait for
// network progress with pumpUntil.
class QuicLinkServerAdapterTest : public QuicLinkFixture {
protected:
    // Declared before adapter, so it is destroyed after it and the delegate pointer does not
    // outlive its target.
    ReceiverSide side;
    std::unique_ptr<LinkServer> adapter;
    std::vector<platform::QuicState> listenerStates;

    // The factory makes the QUIC adapter; what only tests read is on it, not on the interface.
    const receiver::QuicLinkServerAdapter& quicAdapter() const {
        // The unchecked cast holds because SetUp gets the adapter from quicLinkServerFactory;
        // another factory there would make this undefined behaviour.
        return static_cast<const receiver::QuicLinkServerAdapter&>(*adapter);
    }

    void SetUp() override {
        macTrust = std::make_shared<TrustAuthority>(macStore);
        // A lambda cannot capture a member by value, hence the local copy. The adapter is given
        // the same advertiser the fixture holds, so a test can read what was advertised.
        auto made = advertiser;
        const auto factory = receiver::quicLinkServerFactory(
            transport, [made](platform::SerialQueue&) { return made; }, "127.0.0.1");
        LinkServer::Parameters parameters{macIdentity, macTrust, &queue, macName, 0, {}, true};
        adapter = factory(parameters);
        // Set before start, so that no event from the listener can come before there is a delegate
        // to hear it.
        adapter->setDelegate(&side);
        queue.runSync([&] {
            adapter->start([this](platform::QuicState state, std::optional<platform::QuicError>) {
                listenerStates.push_back(state);
            });
        });
    }

    void TearDown() override {
        // The delegate is cleared before the adapter goes, in the same turn on the queue, so
        // nothing its destruction sets off can call into side.
        queue.runSync([&] {
            adapter->setDelegate(nullptr);
            adapter.reset();
        });
    }

    // Reads the port on the queue and then connects in a second turn. Without a listening port it
    // dials port 0, so the adapter must have started first.
    void dial(IPad& iPad) {
        const uint16_t port = onQueue([&] { return adapter->port().value_or(0); });
        queue.runSync([&] { iPad.client->connect("127.0.0.1", port, macName, false, false); });
    }

    IPad& connectedIPad() {
        IPad& iPad = makeIPad(true);
        dial(iPad);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A test therefore goes on with the iPad even when it did not connect.
        EXPECT_TRUE(pumpUntil([&] { return iPad.established(); }));
        return iPad;
    }
};

TEST_F(QuicLinkServerAdapterTest, CarriesTheReceiversCallsBothWays) {
    IPad& iPad = connectedIPad();
    // connectedIPad waited for the iPad's end; the adapter's end may be established a little
    // later, so it is waited for separately.
    ASSERT_TRUE(pumpUntil(
        [&] { return onQueue([&] { return adapter->establishedPeers(); }).size() == 1; }));
    const LinkPeerID peer = onQueue([&] { return adapter->establishedPeers().front(); });
    // Searches all the states seen, since ready need not be the last or the first one reported.
    EXPECT_TRUE(std::find(listenerStates.begin(), listenerStates.end(),
                          platform::QuicState::ready) != listenerStates.end());

    // Admission and the trust check come with the iPad's fingerprint and certificate name.
    ASSERT_EQ(side.admissions.size(), 1u);
    EXPECT_EQ(side.admissions.front(), std::make_pair(peer, iPad.identity.fingerprint()));
    EXPECT_EQ(side.admittedLabels.front(), iPad.identity.commonName());
    ASSERT_FALSE(side.trustChecks.empty());
    EXPECT_EQ(side.trustChecks.back(), iPad.identity.fingerprint());
    EXPECT_EQ(onQueue([&] { return quicAdapter().certificate(peer); })->fingerprint,
              iPad.identity.fingerprint());
    EXPECT_EQ(onQueue([&] { return adapter->negotiatedVersion(peer); }), std::optional<uint8_t>(7));
    EXPECT_TRUE(onQueue([&] { return adapter->metrics(peer).has_value(); }));

    // The advertised service names the listener's port.
    const uint16_t port = *onQueue([&] { return adapter->port(); });
    ASSERT_TRUE(advertiser->current());
    EXPECT_EQ(advertiser->current()->port, port);
    EXPECT_EQ(advertiser->current()->name, macName);

    // A command in, a reply from inside the delegate's call, a pen packet in.
    side.onCommand = [&](LinkPeerID from) {
        // Calls the adapter directly, without onQueue, because it already runs within the
        // adapter's own delegate call.
        EXPECT_TRUE(adapter->sendCommand(std::vector<uint8_t>{'p', 'o', 'n', 'g'}, from));
    };
    EXPECT_TRUE(onQueue([&] { return iPad.client->sendCommand(std::vector<uint8_t>{'h', 'i'}); }));
    EXPECT_TRUE(onQueue([&] { return iPad.client->sendPen(penPacket(1)); }));
    // The command and the pen packet travel separately, with no order between them, so both
    // results are awaited before either is checked.
    ASSERT_TRUE(pumpUntil([&] { return !iPad.commands.empty() && !side.pens.empty(); }));
    EXPECT_EQ(side.commands.front(), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(iPad.commands.front(), (std::vector<uint8_t>{'p', 'o', 'n', 'g'}));
    EXPECT_EQ(side.pens.front(), penPacket(1));

    // Bulk pages all or nothing; two video streams per peer, then none.
    EXPECT_TRUE(onQueue([&] {
        return adapter->sendBulk({std::vector<uint8_t>(100, 1), std::vector<uint8_t>(100, 2)}, peer,
                                 false);
    }));
    EXPECT_TRUE(onQueue([&] { return adapter->openStream(peer) != nullptr; }));
    // With one of the two streams taken this is still false, and it turns true with the second. It
    // therefore tells that the peer's streams are used up, not that some stream is open.
    EXPECT_FALSE(onQueue([&] { return adapter->hasOpenStreams(peer); }));
    EXPECT_TRUE(onQueue([&] { return adapter->openStream(peer) != nullptr; }));
    EXPECT_TRUE(onQueue([&] { return adapter->hasOpenStreams(peer); }));
    EXPECT_FALSE(onQueue([&] { return adapter->openStream(peer) != nullptr; }));

    // An unknown peer answers nothing.
    EXPECT_FALSE(
        onQueue([&] { return adapter->sendCommand(std::vector<uint8_t>{1}, LinkPeerID{99}); }));
    EXPECT_FALSE(onQueue([&] { return quicAdapter().certificate(LinkPeerID{99}).has_value(); }));
}

// The order matters here: the peer IDs are noted before stop, and the disconnects are copied
// straight after it without pumping. A report that came only later would be missing from the copy.
TEST_F(QuicLinkServerAdapterTest, StopReportsEveryPeerBeforeItReturns) {
    IPad& first = connectedIPad();
    IPad& second = connectedIPad();
    ASSERT_TRUE(
        pumpUntil([&] { return onQueue([&] { return quicAdapter().peerIDs(); }).size() == 2; }));
    const auto peers = onQueue([&] { return quicAdapter().peerIDs(); });
    onQueue([&] { adapter->stop(false); });
    std::vector<LinkPeerID> reported = side.disconnects;
    // The order in which stop reports peers is left open, so the reports are sorted. The other
    // side is compared as peerIDs gives it, which relies on that list being in ascending order.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, peers);
    EXPECT_TRUE(onQueue([&] { return quicAdapter().peerIDs(); }).empty());
    EXPECT_EQ(onQueue([&] { return adapter->port(); }), std::nullopt);
    // Pumping until both iPads have closed gives late events from the dying connections time to
    // arrive. The count must still be 2 afterwards, not 3 or 4.
    EXPECT_TRUE(pumpUntil([&] { return first.closed() && second.closed(); }));
    EXPECT_EQ(side.disconnects.size(), 2u) << "each peer is reported once";
}

// The iPad is made with makeIPad(true), like those that get in elsewhere, so the refusal comes
// from shouldAdmit's answer alone. The question is put once, and the peer never counts as
// established.
TEST_F(QuicLinkServerAdapterTest, ARefusedAdmissionClosesTheIPad) {
    side.admit = false;
    IPad& iPad = makeIPad(true);
    dial(iPad);
    ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
    EXPECT_EQ(side.admissions.size(), 1u);
    EXPECT_TRUE(side.pens.empty());
    EXPECT_TRUE(onQueue([&] { return adapter->establishedPeers(); }).empty());
}

TEST_F(QuicLinkServerAdapterTest, AnAllowPromptNamesTheConnectionThatAsked) {
    // Turned on before anyone dials, so the asking iPad finds the adapter ready to take a request.
    onQueue([&] { adapter->setAllowListening(true); });
    // A trusted connection first, so the asking one is not the only peer.
    connectedIPad();
    IPad& iPad = makeIPad(false, false);
    iPad.client->allowName = "Sketch iPad";
    // The iPad's own trust must hold an open intent, and its client a name, before it dials; the
    // name is what the prompt shows.
    iPad.trust->openAllowIntent(queue.now());
    dial(iPad);
    // Waits for both ends, because the code shown by the adapter is compared with the one the iPad
    // shows.
    ASSERT_TRUE(pumpUntil([&] { return !side.prompts.empty() && !iPad.allowCodes.empty(); }));
    const auto& prompt = side.prompts.front();
    EXPECT_EQ(prompt.name, "Sketch iPad");
    EXPECT_EQ(prompt.fingerprint, iPad.identity.fingerprint());
    EXPECT_EQ(prompt.code, iPad.allowCodes.front());
    // Two peers are connected, so looking up the certificate by the prompt's peer ID proves that
    // the ID belongs to the asking iPad and not to the trusted one.
    EXPECT_EQ(onQueue([&] { return quicAdapter().certificate(prompt.peer); })->fingerprint,
              iPad.identity.fingerprint());

    // It takes a yes from both ends: the iPad confirms the code, then the owner's answer is given
    // by fingerprint. The decision's token carries the raw ID of the prompt's peer, which ties the
    // answer to the connection that asked.
    onQueue([&] { iPad.client->confirmAllow(); });
    const auto decision =
        onQueue([&] { return adapter->answerAllow(iPad.identity.fingerprint(), true); });
    EXPECT_EQ(decision.kind(), link::AllowDecision::Kind::allowed);
    EXPECT_EQ(decision.token(), prompt.peer.raw);
    ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
}

}  // namespace
