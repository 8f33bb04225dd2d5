#include "QuicLinkTestSupport.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;
using link::ControlRecord;
using link::LinkCloseReason;

namespace {

class QuicLinkServerTest : public QuicLinkFixture {
protected:
    void SetUp() override { startServer(); }

    IPad& connectedIPad() {
        IPad& iPad = makeIPad(true);
        connect(iPad);
        EXPECT_TRUE(pumpUntil([&] { return iPad.established(); }));
        return iPad;
    }

    std::vector<LinkPeerID> established() {
        return onQueue([&] { return server->establishedPeers(); });
    }
};

TEST_F(QuicLinkServerTest, TrustedIPadCarriesControlRecordsAndPenDatagrams) {
    IPad& iPad = connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 1; }));
    LinkPeerID peer = established().front();
    EXPECT_EQ(peer, LinkPeerID{1});
    EXPECT_EQ(delegate->admissions, 1);
    EXPECT_EQ(onQueue([&] { return server->handshakesCompleted(); }), 1);
    EXPECT_EQ(onQueue([&] { return server->negotiatedVersion(peer); }), std::optional<uint8_t>(7));
    EXPECT_EQ(iPad.client->negotiatedVersion(), std::optional<uint8_t>(7));
    auto tls = onQueue([&] { return server->negotiatedTLS(peer); });
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->version, 0x0304);
    EXPECT_EQ(onQueue([&] { return server->certificate(peer); })->fingerprint,
              iPad.identity.fingerprint());
    auto channel = onQueue([&] { return server->pairingChannel(peer); });
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->hasBinding());

    // The advertised service names the listener's port.
    uint16_t port = *onQueue([&] { return server->port(); });
    ASSERT_TRUE(advertiser->current());
    EXPECT_EQ(*advertiser->current(), (platform::AdvertisedService{macName, "_vellox._udp", port}));

    // Commands both ways on the control stream; the receiver may answer from inside its call.
    delegate->onCommand = [](QuicLinkServer& s, LinkPeerID from) {
        std::vector<uint8_t> reply{'p', 'o', 'n', 'g'};
        EXPECT_TRUE(s.sendCommand(reply, from));
    };
    std::vector<uint8_t> ping{'p', 'i', 'n', 'g'};
    EXPECT_TRUE(onQueue([&] { return iPad.client->sendCommand(ping); }));
    ASSERT_TRUE(pumpUntil([&] { return !iPad.commands.empty(); }));
    EXPECT_EQ(delegate->commands, (std::vector<std::vector<uint8_t>>{ping}));
    EXPECT_EQ(iPad.commands.front(), (std::vector<uint8_t>{'p', 'o', 'n', 'g'}));
    EXPECT_FALSE(onQueue([&] { return server->sendCommand(std::vector<uint8_t>(257, 1), peer); }));

    // Pen samples as datagrams, each with its timing; a lift also comes reliably, and whichever
    // copy comes second is a duplicate.
    for (uint8_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(onQueue([&] { return iPad.client->sendPen(penPacket(i)); }));
    ASSERT_TRUE(pumpUntil([&] { return delegate->pens.size() >= 3; }));
    EXPECT_EQ(delegate->pens.front(), penPacket(1));
    EXPECT_TRUE(std::all_of(delegate->pensTimed.begin(), delegate->pensTimed.end(),
                            [](bool timed) { return timed; }));
    EXPECT_TRUE(onQueue([&] { return iPad.client->sendPen(penPacket(4, 2)); }));
    const auto datagrams = [&] {
        return onQueue([&] { return server->metrics(peer); })->datagrams;
    };
    ASSERT_TRUE(
        pumpUntil([&] { return datagrams().reliableReceived == 1 && datagrams().received == 4; }));
    EXPECT_EQ(std::count(delegate->pens.begin(), delegate->pens.end(), penPacket(4, 2)), 1);

    // Bulk records arrive after the single ones, in order, on the same stream.
    std::vector<std::vector<uint8_t>> batch{{'a'}, {'b'}, {'c'}};
    iPad.commands.clear();
    EXPECT_FALSE(onQueue([&] {
        return server->sendBulk({{'x'}, std::vector<uint8_t>(257, 1)}, peer, false);
    })) << "all or nothing";
    EXPECT_TRUE(onQueue([&] { return server->sendBulk(batch, peer, true); }));
    ASSERT_TRUE(pumpUntil([&] { return iPad.commands.size() == 3; }));
    EXPECT_EQ(iPad.commands, batch);

    // A path change makes the session probe the link; the iPad answers.
    onQueue([&] { server->networkPathChanged(); });
    ASSERT_TRUE(pumpUntil(
        [&] { return onQueue([&] { return server->metrics(peer); })->pathProbesAnswered == 1; }));
    // Pings have measured the round trip; loopback is no Wi-Fi path.
    pumpFor(1'200 * ms);
    EXPECT_GT(onQueue([&] { return server->metrics(peer); })->rtt.samples, 0u);
    EXPECT_FALSE(onQueue([&] { return server->wifiPath(peer); }));
    EXPECT_TRUE(iPad.established());
}

// A whole stroke handed to the client in one turn: the reliable copies of its lift and its exit
// from proximity go on the control stream, and must not overtake the datagrams handed over before
// them, or the receiver takes every one of those as stale.
TEST_F(QuicLinkServerTest, AStrokeHandedOverInOneTurnArrivesWholeAndInOrder) {
    IPad& iPad = connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 1; }));
    const LinkPeerID peer = established().front();
    constexpr uint8_t count = 16;
    const auto sample = [](uint8_t i) {
        return penPacket(i, i == count - 1 ? 2 : i == count ? 3 : 1);
    };
    EXPECT_TRUE(onQueue([&] {
        bool all = true;
        for (uint8_t i = 1; i <= count; ++i)
            all = iPad.client->sendPen(sample(i)) && all;
        return all;
    }));
    const auto counters = [&] { return onQueue([&] { return server->metrics(peer); })->datagrams; };
    ASSERT_TRUE(pumpUntil([&] {
        const auto now = counters();
        return now.received >= count && now.reliableReceived >= 2;
    }));
    std::vector<std::vector<uint8_t>> sent;
    for (uint8_t i = 1; i <= count; ++i)
        sent.push_back(sample(i));
    EXPECT_TRUE(delegate->pens == sent) << delegate->pens.size() << " samples, not in order";
    const auto seen = counters();
    EXPECT_EQ(seen.reordered, 0u);
    EXPECT_EQ(seen.delivered + seen.reliableDelivered, count) << "each sample once";
}

// An iPad whose queue stands still (a long decode, a stalled process) sends no pings meanwhile,
// so the Mac has nothing to answer: its first tick afterwards must not take that for the Mac's
// silence. It pings, and the link stays up.
TEST_F(QuicLinkServerTest, AnIPadThatStoodStillKeepsItsLink) {
    IPad& iPad = connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 1; }));
    pumpFor(1500 * ms);
    queue.standStill(3500 * ms);  // past the iPad's 3 s, within the Mac's 5 s
    pumpFor(1500 * ms);
    EXPECT_TRUE(iPad.established()) << (iPad.closed() ? "closed" : "not established");
    EXPECT_TRUE(delegate->disconnects.empty());
}

// A stall past the Mac's 5 s ends the link from the Mac's side while the iPad stands still: the
// iPad's client keeps how long it stood still, so its user can be told whose limit fired.
TEST_F(QuicLinkServerTest, AnIPadThatStoodStillPastTheMacsLimitKnowsItStoodStill) {
    IPad& iPad = connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 1; }));
    EXPECT_EQ(iPad.client->stoodStillBeforeClose(), std::nullopt);
    pumpFor(1500 * ms);
    queue.standStill(6000 * ms);
    ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
    const auto stood = onQueue([&] { return iPad.client->stoodStillBeforeClose(); });
    ASSERT_TRUE(stood);
    EXPECT_GE(*stood, 6000 * ms);
    EXPECT_LT(*stood, 7000 * ms);
}

TEST_F(QuicLinkServerTest, RefusesAnIPadTheReceiverDoesNotAdmit) {
    delegate->admit = false;
    IPad& iPad = makeIPad(true);
    connect(iPad);
    ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
    EXPECT_EQ(delegate->admissions, 1);
    ASSERT_TRUE(pumpUntil([&] { return delegate->disconnects.size() == 1; }));
    EXPECT_TRUE(established().empty());
}

TEST_F(QuicLinkServerTest, RefusesAnUntrustedCertificateInTheHandshake) {
    IPad& stranger = makeIPad(false, true);  // no offer open, allow desk closed
    connect(stranger);
    ASSERT_TRUE(pumpUntil([&] { return stranger.closed(); }));
    ASSERT_EQ(delegate->decisions.size(), 1u);
    EXPECT_EQ(delegate->decisions.front(),
              link::TrustDecision::rejected(link::TrustRejection::unknownPeer()));
    EXPECT_EQ(delegate->admissions, 0);
    EXPECT_TRUE(delegate->pens.empty());
    EXPECT_TRUE(onQueue([&] { return server->peerIDs(); }).empty());

    // The iPad's side refuses a Mac it does not know in the same way.
    IPad& wary = makeIPad(true, false);
    connect(wary);
    ASSERT_TRUE(pumpUntil([&] { return wary.closed(); }));
    EXPECT_EQ(wary.client->trustDecision()->kind(), link::TrustDecision::Kind::rejected);
    EXPECT_FALSE(wary.established());
}

TEST_F(QuicLinkServerTest, AFifthConnectionGetsNoIdAndLaterOnesContinueTheCount) {
    std::vector<IPad*> four;
    for (int i = 0; i < 4; ++i)
        four.push_back(&connectedIPad());
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 4; }));

    IPad& fifth = makeIPad(true);
    connect(fifth);
    ASSERT_TRUE(pumpUntil([&] { return fifth.closed(); }));
    EXPECT_EQ(onQueue([&] { return server->peerIDs(); }),
              (std::vector<LinkPeerID>{{1}, {2}, {3}, {4}}));
    EXPECT_TRUE(delegate->disconnects.empty()) << "the delegate hears nothing of the fifth";

    onQueue([&] { four[0]->client->disconnect(ControlRecord::GoodbyeReason::userDisconnect); });
    ASSERT_TRUE(pumpUntil([&] { return delegate->disconnects.size() == 1; }));
    IPad& sixth = connectedIPad();
    ASSERT_TRUE(sixth.established());
    EXPECT_EQ(onQueue([&] { return server->peerIDs(); }),
              (std::vector<LinkPeerID>{{2}, {3}, {4}, {5}}));
}

TEST_F(QuicLinkServerTest, OpensAtMostTwoVideoStreamsPerPeer) {
    connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 1; }));
    LinkPeerID peer{1};
    EXPECT_TRUE(onQueue([&] { return server->openStream(peer); }));
    EXPECT_FALSE(onQueue([&] { return server->hasOpenStreams(peer); }));
    EXPECT_TRUE(onQueue([&] { return server->openStream(peer); }));
    EXPECT_TRUE(onQueue([&] { return server->hasOpenStreams(peer); }));
    EXPECT_FALSE(onQueue([&] { return server->openStream(peer); }));
    EXPECT_FALSE(onQueue([&] { return server->openStream(LinkPeerID{9}); }));
}

// Raw connections that break the stream rules of the link.
class QuicLinkStreamRules : public QuicLinkServerTest {
protected:
    std::shared_ptr<platform::QuicConnection> dial(const LinkIdentity& identity) {
        platform::QuicClientParameters dial;
        dial.options.applicationProtocols = {"vellox/1"};
        dial.identity = identity.tlsIdentity();
        dial.verify = [](auto, platform::QuicVerifyCompletion completion) { completion(true); };
        dial.host = "127.0.0.1";
        dial.port = *onQueue([&] { return server->port(); });
        auto connection = transport->makeConnection(dial, queue);
        connection->setStateHandler([this](platform::QuicState state, auto) {
            if (state == platform::QuicState::ready) ready = true;
        });
        connection->start();
        return connection;
    }

    void send(const std::shared_ptr<platform::QuicStream>& stream, std::vector<uint8_t> bytes,
              bool complete = false) {
        onQueue([&] { stream->send(std::move(bytes), {}, complete, [](auto) {}); });
    }

    bool ready = false;
};

TEST_F(QuicLinkStreamRules, BytesOnASecondStreamEndTheLinkWithAProtocolError) {
    auto identity = makeIdentity("raw iPad");
    macTrust->pinWired(identity.fingerprint(), "raw iPad", false);
    auto connection = dial(identity);
    ASSERT_TRUE(pumpUntil([&] { return ready; }));
    auto first = connection->openStream();
    auto second = connection->openStream();
    first->start();
    second->start();
    // Any bytes make the first stream the control stream; a hello is not needed for the rule.
    send(first, {0x01});
    ASSERT_TRUE(pumpUntil([&] { return onQueue([&] { return server->peerIDs().size(); }) == 1; }));
    pumpFor(20 * ms);
    send(second, {0x02});
    ASSERT_TRUE(pumpUntil([&] { return delegate->disconnects.size() == 1; }));
    EXPECT_EQ(
        delegate->disconnects.front().second,
        (LinkCloseReason{LinkCloseReason::Local{ControlRecord::GoodbyeReason::protocolError}}));
}

TEST_F(QuicLinkStreamRules, AFifthInboundStreamEndsTheLinkEvenWithoutBytes) {
    auto identity = makeIdentity("raw iPad");
    macTrust->pinWired(identity.fingerprint(), "raw iPad", false);
    auto connection = dial(identity);
    ASSERT_TRUE(pumpUntil([&] { return ready; }));
    // Four empty streams, ended at once: none carries bytes, so none is the control stream.
    std::vector<std::shared_ptr<platform::QuicStream>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(connection->openStream());
        ASSERT_TRUE(streams.back());
        streams.back()->start();
        send(streams.back(), {}, true);
    }
    pumpFor(50 * ms);
    EXPECT_TRUE(delegate->disconnects.empty());
    // Reset them so the transport lets a fifth one be opened.
    for (auto& stream : streams)
        onQueue([&] { stream->cancel(); });
    std::shared_ptr<platform::QuicStream> fifth;
    ASSERT_TRUE(pumpUntil([&] {
        return (fifth = onQueue([&] { return connection->openStream(); })) != nullptr;
    })) << "the transport never allowed a fifth stream";
    fifth->start();
    send(fifth, {}, true);
    ASSERT_TRUE(pumpUntil([&] { return delegate->disconnects.size() == 1; }));
    EXPECT_EQ(
        delegate->disconnects.front().second,
        (LinkCloseReason{LinkCloseReason::Local{ControlRecord::GoodbyeReason::protocolError}}));
}

TEST_F(QuicLinkServerTest, LingersBeforeCancellingAndStopReportsEveryPeerFirst) {
    std::vector<std::pair<LinkPeerID, uint64_t>> lingers;
    onQueue([&] {
        server->setOnLingerScheduled(
            [&](LinkPeerID id, uint64_t nanos) { lingers.emplace_back(id, nanos); });
    });
    IPad& first = connectedIPad();
    connectedIPad();
    connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 3; }));

    onQueue([&] { server->disconnect(LinkPeerID{1}, ControlRecord::GoodbyeReason::replaced); });
    ASSERT_EQ(lingers.size(), 1u);
    EXPECT_EQ(lingers[0].second, 200 * ms);
    ASSERT_TRUE(pumpUntil([&] { return first.closed(); }));
    EXPECT_EQ(
        first.closeReason(),
        (LinkCloseReason{LinkCloseReason::PeerGoodbye{ControlRecord::GoodbyeReason::replaced}}));

    onQueue([&] { server->stop(true); });
    // Every disconnect is reported before stop returns.
    ASSERT_EQ(delegate->disconnects.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(
            delegate->disconnects[i].second,
            (LinkCloseReason{LinkCloseReason::Local{ControlRecord::GoodbyeReason::shutdown}}));
        EXPECT_EQ(lingers[i].second, 500 * ms);
    }
    EXPECT_FALSE(onQueue([&] { return server->port(); }));
    EXPECT_FALSE(advertiser->current()) << "withdrawn on stop";
    ASSERT_TRUE(pumpUntil([&] { return iPads[1]->closed() && iPads[2]->closed(); }));
    EXPECT_EQ(
        iPads[1]->closeReason(),
        (LinkCloseReason{LinkCloseReason::PeerGoodbye{ControlRecord::GoodbyeReason::shutdown}}));

    // Started again, the next close lingers 200 ms again and ids continue.
    onQueue([&] { server->start({}); });
    connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established() == std::vector<LinkPeerID>{{4}}; }));
    onQueue(
        [&] { server->disconnect(LinkPeerID{4}, ControlRecord::GoodbyeReason::userDisconnect); });
    EXPECT_EQ(lingers.back(), (std::pair<LinkPeerID, uint64_t>{{4}, 200 * ms}));
}

TEST_F(QuicLinkServerTest, ASecondCloseOfTheSamePeerIsNotHeard) {
    connectedIPad();
    ASSERT_TRUE(pumpUntil([&] { return established().size() == 1; }));
    onQueue([&] {
        server->disconnect(LinkPeerID{1}, ControlRecord::GoodbyeReason::userDisconnect);
        server->disconnect(LinkPeerID{1}, ControlRecord::GoodbyeReason::userDisconnect);
    });
    pumpFor(300 * ms);
    EXPECT_EQ(delegate->disconnects.size(), 1u);
}

TEST_F(QuicLinkServerTest, ReplacesTheListenerOnItsPortWhenPeerToPeerChanges) {
    uint16_t port = *onQueue([&] { return server->port(); });
    onQueue([&] { server->setPeerToPeer(true); });
    EXPECT_EQ(onQueue([&] { return server->listenerRestarts(); }), 0) << "unchanged value";
    onQueue([&] { server->setPeerToPeer(false); });
    EXPECT_EQ(onQueue([&] { return server->listenerRestarts(); }), 1);
    EXPECT_FALSE(onQueue([&] { return server->peerToPeer(); }));
    EXPECT_EQ(onQueue([&] { return server->port(); }), std::optional<uint16_t>(port));
    EXPECT_EQ(advertiser->current()->port, port);
    IPad& iPad = connectedIPad();
    EXPECT_TRUE(iPad.established());
}

TEST_F(QuicLinkServerTest, ClientGivesUpASilentDialAtItsLimit) {
    // A socket that takes the dial's packets and never answers.
    int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

    for (uint64_t limit : {2'000 * ms, 8'000 * ms}) {
        IPad& iPad = makeIPad(true);
        iPad.client->unansweredTimeoutNanos = limit;
        uint64_t start = queue.now();
        onQueue([&] {
            iPad.client->connect("127.0.0.1", ntohs(address.sin_port), macName, false, false);
        });
        queue.advance(std::min<uint64_t>(limit, 5'000 * ms) - 100 * ms);
        EXPECT_FALSE(iPad.closed());
        queue.advance(200 * ms);
        ASSERT_TRUE(iPad.closed()) << (queue.now() - start) / ms << " ms";
        EXPECT_EQ(iPad.closeReason(),
                  (LinkCloseReason{LinkCloseReason::Transport{"connect timed out"}}));
        EXPECT_EQ(iPad.phases.size(), 1u);
        onQueue([&] { iPad.client->finish({LinkCloseReason::Transport{"again"}}); });
        EXPECT_EQ(iPad.phases.size(), 1u) << "a client closes once";
    }
    ::close(silent);
}

}  // namespace

namespace {

// Strangers with fresh keys dialling over and over from one address while the allow desk listens,
// on raw connections that never say hello.
class QuicLinkStrangerFlood : public QuicLinkServerTest {
protected:
    struct Stranger {
        std::shared_ptr<platform::QuicConnection> connection;
        std::shared_ptr<bool> over = std::make_shared<bool>(false);
    };

    void SetUp() override {
        QuicLinkServerTest::SetUp();
        onQueue([&] { server->setAllowListening(true); });
        port = *onQueue([&] { return server->port(); });
    }

    void TearDown() override {
        onQueue([&] {
            for (auto& stranger : strangers)
                stranger.connection->cancel();
        });
        pumpFor(20 * ms);
    }

    // Keeps `concurrent` strangers dialling: each one that ended is followed by a new one, up to
    // `limit` in all.
    void keepFlooding() {
        onQueue([&] {
            const auto live = std::count_if(strangers.begin(), strangers.end(),
                                            [](const Stranger& s) { return !*s.over; });
            for (auto n = live; n < concurrent && strangers.size() < limit; ++n)
                strangers.push_back(dialStranger());
        });
    }

    Stranger dialStranger() {
        platform::QuicClientParameters dial;
        dial.options.applicationProtocols = {"vellox/1"};
        dial.options.idleTimeoutMillis = 30'000;
        dial.identity = makeIdentity("Stranger " + std::to_string(strangers.size())).tlsIdentity();
        dial.verify = [](auto, platform::QuicVerifyCompletion completion) { completion(true); };
        dial.host = "127.0.0.1";
        dial.port = port;
        Stranger stranger{transport->makeConnection(dial, queue)};
        stranger.connection->setStateHandler(
            [over = stranger.over](platform::QuicState state, auto) {
                if (state == platform::QuicState::failed || state == platform::QuicState::cancelled)
                    *over = true;
            });
        stranger.connection->start();
        return stranger;
    }

    // Peers held now whose certificate the Mac does not trust.
    std::size_t unknownHeld() {
        return onQueue([&] {
            std::size_t unknown = 0;
            for (auto id : server->peerIDs()) {
                auto certificate = server->certificate(id);
                if (certificate && !macTrust->isTrusted(certificate->fingerprint)) ++unknown;
            }
            return unknown;
        });
    }

    std::size_t refusals() const {
        return static_cast<std::size_t>(std::count_if(
            delegate->decisions.begin(), delegate->decisions.end(), [](const auto& decision) {
                return decision.kind() == link::TrustDecision::Kind::rejected;
            }));
    }

    static constexpr long concurrent = 6;  // under the listener's handshakes per address
    static constexpr std::size_t limit = 120;
    uint16_t port = 0;
    std::vector<Stranger> strangers;
};

TEST_F(QuicLinkStrangerFlood, HoldsOneStrangerAndATrustedIPadDisplacesItWithinASecond) {
    // Three of the four slots hold the owner's iPads; strangers flood for the last one.
    for (int i = 0; i < 3; ++i)
        connectedIPad();
    std::size_t mostUnknown = 0;
    ASSERT_TRUE(pumpUntil([&] {
        keepFlooding();
        mostUnknown = std::max(mostUnknown, unknownHeld());
        return onQueue([&] { return server->peerIDs().size(); }) == 4 &&
               strangers.size() > static_cast<std::size_t>(concurrent);
    })) << strangers.size()
        << " strangers, " << onQueue([&] { return server->peerIDs().size(); }) << " peers, "
        << refusals() << " refusals, " << delegate->decisions.size() << " decisions";
    EXPECT_EQ(mostUnknown, 1u) << "one stranger at a time";

    // The owner's fourth iPad finds the server full and takes the silent stranger's place at
    // once, while the flood goes on.
    IPad& owners = makeIPad(true);
    const auto before = delegate->disconnects.size();
    connect(owners);
    EXPECT_TRUE(pumpUntil(
        [&] {
            keepFlooding();
            mostUnknown = std::max(mostUnknown, unknownHeld());
            return owners.established();
        },
        std::chrono::milliseconds(1000)));
    EXPECT_EQ(mostUnknown, 1u);
    ASSERT_GT(delegate->disconnects.size(), before);
    EXPECT_EQ(delegate->disconnects[before].second,
              (LinkCloseReason{LinkCloseReason::Local{ControlRecord::GoodbyeReason::replaced}}));

    // The refused strangers all came from one address: the delegate heard of the first only.
    EXPECT_GT(strangers.size(), static_cast<std::size_t>(concurrent));
    EXPECT_EQ(refusals(), 1u);
}

TEST(HandshakeRefusals, TellsTheFirstAtOnceThenACountAMinutePerAddress) {
    HandshakeRefusals refusals;
    constexpr uint64_t s = 1'000'000'000;
    EXPECT_TRUE(refusals.note("192.0.2.1", 0));
    EXPECT_FALSE(refusals.note("192.0.2.1", 1 * s));
    EXPECT_FALSE(refusals.note("192.0.2.1", 2 * s));
    EXPECT_TRUE(refusals.note("192.0.2.2", 2 * s)) << "another address has its own minute";
    EXPECT_TRUE(refusals.due(59 * s).empty());
    EXPECT_EQ(refusals.due(60 * s), (std::vector<HandshakeRefusals::Count>{{"192.0.2.1", 2}}));
    EXPECT_TRUE(refusals.due(61 * s).empty()) << "told once";
    // The next minute starts with the count told: refusals in it are counted again.
    EXPECT_FALSE(refusals.note("192.0.2.1", 70 * s));
    EXPECT_EQ(refusals.due(120 * s), (std::vector<HandshakeRefusals::Count>{{"192.0.2.1", 1}}));
    // A quiet minute forgets the address: its next refusal is told at once.
    EXPECT_TRUE(refusals.due(200 * s).empty());
    EXPECT_TRUE(refusals.note("192.0.2.1", 200 * s));

    // Past the bound of addresses the others share one count.
    HandshakeRefusals many;
    for (std::size_t i = 0; i < HandshakeRefusals::maxAddresses; ++i)
        EXPECT_TRUE(many.note("10.0.0." + std::to_string(i), 0));
    EXPECT_TRUE(many.note("10.0.1.1", 0));
    EXPECT_FALSE(many.note("10.0.1.2", 0));
    const auto counts = many.due(60 * s);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.front(), (HandshakeRefusals::Count{"", 1}));
}

}  // namespace
