#include "Platform/NgtcpQuicTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Crypto.h"
#include "Platform/ManualQueue.h"
#include "VelloxLink/SelfSignedCertificate.h"

using namespace vellox::platform;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t ms = 1'000'000;
constexpr std::string_view pairingLabel = "vellox pairing binding1";  // 23 bytes

QuicIdentity makeIdentity(const std::string& name) {
    auto key = crypto::P256PrivateKey::generate();
    auto publicKey = key.publicKey();
    Bytes serial = crypto::randomBytes(8);
    // The serial is a signed DER integer. Clearing the top bit keeps it positive, and setting the
    // lowest bit keeps the first byte from being zero, so no redundant leading byte arises: 0x80
    // becomes 0x01 and 0xFE becomes 0x7F.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    Bytes tbs = vellox::link::SelfSignedCertificate::tbsCertificate(serial, name, publicKey);
    // The signature covers exactly these bytes, so the same tbs buffer must go into assemble;
    // encoding it afresh with another serial would not match.
    auto signature = key.sign(tbs);
    return {vellox::link::SelfSignedCertificate::assemble(tbs, *signature), key.pkcs8()};
}

QuicOptions linkOptions() {
    QuicOptions options;
    options.applicationProtocols = {"vellox/1"};
    return options;
}

// Runs the shared queue over real loopback sockets, moving virtual time along with the wall
// clock, until the condition holds or the wall-clock bound passes.
bool pumpUntil(ManualQueue& queue, const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::milliseconds(5000),
               uint64_t step = 1 * ms) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        // Work that is already due runs before the condition is tested, so a condition that needs
        // no waiting returns without a sleep.
        queue.runReady();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // A round sleeps at least 200 µs and then moves the queue's clock by step. With the
        // default of 1 ms, virtual time therefore runs up to about five times as fast as the wall
        // clock.
        queue.advance(step);
    }
    // The last advance may have been followed by new socket data or tasks, so the condition gets
    // one more chance after the bound.
    queue.runReady();
    return done();
}

struct StateLog {
    std::vector<QuicState> states;
    std::optional<QuicError> error;

    // The returned handler holds this object's address, so a log must not be copied or moved once
    // its handler is in use.
    QuicStateHandler handler() {
        return [this](QuicState state, std::optional<QuicError> e) {
            states.push_back(state);
            // A later state without an error leaves the earlier error in place.
            if (e) error = e;
        };
    }
    bool has(QuicState state) const {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    bool ended() const { return has(QuicState::failed) || has(QuicState::cancelled); }
};

// One server and one client on a shared manual queue over 127.0.0.1.
struct LoopbackLink {
    // Declared first and so destroyed last, after the listener, connections and streams that were
    // made on it.
    ManualQueue queue{"quic"};
    NgtcpQuicTransport transport;
    QuicIdentity serverIdentity = makeIdentity("Mac");
    QuicIdentity clientIdentity = makeIdentity("iPad");

    // What each side's verify handler saw, and how it answers (nothing: keep the completion).
    Bytes serverSawChain, clientSawChain;
    std::function<std::optional<bool>()> serverAnswer = [] { return true; };
    std::function<std::optional<bool>()> clientAnswer = [] { return true; };
    QuicVerifyCompletion heldServerAnswer;

    std::shared_ptr<QuicListener> listener;
    std::shared_ptr<QuicConnection> server, client;
    StateLog serverLog, clientLog;
    std::vector<std::shared_ptr<QuicStream>> serverStreams;

    void start(QuicOptions options = linkOptions()) {
        QuicListenerParameters listen;
        listen.options = options;
        listen.identity = serverIdentity;
        listen.host = "127.0.0.1";
        listen.verify = [this](std::vector<Bytes> chain, QuicVerifyCompletion completion) {
            EXPECT_TRUE(queue.isCurrent());
            // Keeps the first certificate of the chain, the peer's own; an empty chain is recorded
            // as empty bytes.
            serverSawChain = chain.empty() ? Bytes{} : chain.front();
            if (auto answer = serverAnswer()) {
                completion(*answer);
            } else {
                // The stored copy keeps the completion alive after this handler returns, which
                // leaves the handshake pending until a test answers or drops it.
                heldServerAnswer = completion;
            }
        };
        listener = transport.makeListener(listen, queue);
        listener->setNewConnectionHandler([this](std::shared_ptr<QuicConnection> connection) {
            server = connection;
            // Handlers are set before start(), so the first state change and the first stream
            // already have somewhere to go.
            server->setStateHandler(serverLog.handler());
            server->setNewStreamHandler(
                [this](std::shared_ptr<QuicStream> stream) { serverStreams.push_back(stream); });
            server->start();
        });
        listener->start();

        QuicClientParameters dial;
        dial.options = options;
        dial.identity = clientIdentity;
        dial.host = "127.0.0.1";
        // No port is set in the listen parameters, so the number to dial is read from the
        // listener, after it has started.
        dial.port = listener->port();
        dial.verify = [this](std::vector<Bytes> chain, QuicVerifyCompletion completion) {
            clientSawChain = chain.empty() ? Bytes{} : chain.front();
            // Unlike on the server side, an answer of nothing is not held here: the completion
            // goes away with the handler's parameter.
            if (auto answer = clientAnswer()) completion(*answer);
        };
        client = transport.makeConnection(dial, queue);
        client->setStateHandler(clientLog.handler());
        client->start();
    }

    bool bothReady() {
        // server stays null until the listener reports a connection, so it is tested before the
        // logs.
        return server && serverLog.has(QuicState::ready) && clientLog.has(QuicState::ready);
    }
};

TEST(NgtcpQuicTransport, HandshakeChecksBothCertificatesAndAgreesOnTlsFacts) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));

    EXPECT_EQ(link.serverSawChain, link.clientIdentity.certificate);
    EXPECT_EQ(link.clientSawChain, link.serverIdentity.certificate);
    for (auto* connection : {link.server.get(), link.client.get()}) {
        EXPECT_EQ(connection->tlsVersion(), 0x0304);
        EXPECT_EQ(connection->applicationProtocol(), "vellox/1");
        EXPECT_FALSE(connection->earlyDataAccepted());
        auto path = connection->currentPath();
        ASSERT_TRUE(path);
        EXPECT_EQ(path->localAddress, "127.0.0.1");
        ASSERT_FALSE(path->interfaces.empty());
        EXPECT_EQ(path->interfaces.front().kind, QuicInterface::Kind::loopback);
    }
    EXPECT_EQ(link.server->peerCertificateChain().front(), link.clientIdentity.certificate);
    EXPECT_EQ(link.client->peerCertificateChain().front(), link.serverIdentity.certificate);

    // Exported keying material depends on the session's secrets, the label, the context and the
    // length. Both ends use the same inputs and must get the same 32 bytes, while the other label
    // below must give different ones.
    auto serverBinding = link.server->exportKeyingMaterial(pairingLabel, {}, 32);
    auto clientBinding = link.client->exportKeyingMaterial(pairingLabel, {}, 32);
    ASSERT_TRUE(serverBinding && clientBinding);
    EXPECT_EQ(serverBinding->size(), 32u);
    EXPECT_EQ(*serverBinding, *clientBinding);
    EXPECT_NE(*link.client->exportKeyingMaterial("vellox pairing binding2", {}, 32), *clientBinding);
    // Comparing the whole list also shows that ready was reported once and that no other state
    // came before or after it.
    EXPECT_EQ(link.serverLog.states, std::vector<QuicState>{QuicState::ready});
    EXPECT_EQ(link.clientLog.states, std::vector<QuicState>{QuicState::ready});
}

TEST(NgtcpQuicTransport, RefusedCertificateFailsTheHandshakeOnBothSides) {
    for (bool serverRefuses : {true, false}) {
        SCOPED_TRACE(serverRefuses ? "server refuses" : "client refuses");
        LoopbackLink link;
        if (serverRefuses) {
            link.serverAnswer = [] { return false; };
        } else {
            link.clientAnswer = [] { return false; };
        }
        link.start();
        ASSERT_TRUE(pumpUntil(link.queue, [&] {
            // The server side is waited for just when the listener has reported a connection,
            // since otherwise its log would stay empty and the pump would run out its bound.
            return link.clientLog.ended() && (!link.server || link.serverLog.ended());
        }));
        EXPECT_FALSE(link.clientLog.has(QuicState::ready));
        EXPECT_TRUE(link.clientLog.has(QuicState::failed));
        if (link.server) {
            EXPECT_FALSE(link.serverLog.has(QuicState::ready));
            EXPECT_TRUE(link.serverLog.has(QuicState::failed));
        }
        // The client's log is read in both passes: when the server refuses, the client learns of
        // it through a TLS alert; when the client refuses, it reports its own verdict.
        ASSERT_TRUE(link.clientLog.error);
        EXPECT_EQ(link.clientLog.error->text, serverRefuses ? "refused by the peer (TLS alert 42)"
                                                            : "peer certificate refused");
    }
}

TEST(NgtcpQuicTransport, HandshakeWaitsForALateVerifyAnswer) {
    LoopbackLink link;
    link.serverAnswer = [] { return std::nullopt; };
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return bool(link.heldServerAnswer); }));
    // Neither side gets ahead while the server thinks it over.
    pumpUntil(link.queue, [] { return false; }, std::chrono::milliseconds(200));
    // The 200 ms pump above has a condition that cannot hold, so it spends its whole bound giving
    // either side the chance to become ready too early.
    EXPECT_FALSE(link.clientLog.has(QuicState::ready));
    EXPECT_FALSE(link.serverLog.has(QuicState::ready));
    // The answer comes from a thread that is not the queue's. Joining it before pumping means the
    // queue is not being run while the answer is given.
    std::thread([answer = link.heldServerAnswer] { answer(true); }).join();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
}

TEST(NgtcpQuicTransport, DroppedVerifyAnswerRefuses) {
    LoopbackLink link;
    link.serverAnswer = [] { return std::nullopt; };
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return bool(link.heldServerAnswer); }));
    // Clears the stored completion without calling it. The client must then see the handshake end
    // instead of waiting for ever.
    link.heldServerAnswer = nullptr;
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.clientLog.ended(); }));
    EXPECT_FALSE(link.clientLog.has(QuicState::ready));
}

}  // namespace
