/*
 * Runs the QUIC transport against itself: a server and a client share one manual queue and talk
 * over real loopback sockets. `LoopbackLink` builds the pair and records what each side's handlers
 * see, while `pumpUntil` runs the queue and moves its virtual time until a condition holds. As
 * nothing happens unless the queue is run, a test can hold the clock still and tell work done on
 * reading a packet from work done by a timer. A counting queue and a packet relay can sit in
 * between, to show how often timers are armed and to delay or bunch packets. The tests go from the
 * handshake and its certificate checks through streams and datagrams to the ways a connection
 * ends.
 */
#include "PlatformLinux/NgtcpQuicTransport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Crypto.h"
#include "Platform/ManualQueue.h"
#include "PlatformLinux/tests/TestCertificate.h"

using namespace vellox::platform;

namespace {

using Bytes = std::vector<uint8_t>;

// Queue times are in nanoseconds, so `40 * ms` is 40,000,000 of them.
constexpr uint64_t ms = 1'000'000;
constexpr std::string_view pairingLabel = "vellox pairing binding1";  // 23 bytes

QuicIdentity makeIdentity(const std::string& name) {
    return makeTestIdentity(name);
}

// Both ends must name the same application protocol to connect, so tests start from these options
// and change just what they are about.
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
        queue.runReady();
        // The condition is asked before time moves on, so a state already reached is reported
        // without firing any further timer.
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // A larger `step` makes virtual time run ahead of the wall clock, which lets a test reach
        // a timeout of seconds in a few real milliseconds.
        queue.advance(step);
    }
    // Runs what the last advance made due before the final answer is given.
    queue.runReady();
    return done();
}

// Records one connection's or stream's states in order. The handler captures `this`, so the log
// must stay in place for as long as the handler may be called.
struct StateLog {
    std::vector<QuicState> states;
    std::optional<QuicError> error;

    QuicStateHandler handler() {
        return [this](QuicState state, std::optional<QuicError> e) {
            states.push_back(state);
            // The error is kept when later states carry none.
            if (e) error = e;
        };
    }
    bool has(QuicState state) const {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    // The side that cancels ends in `cancelled` and its peer in `failed`, so a wait for the end
    // has to accept both.
    bool ended() const { return has(QuicState::failed) || has(QuicState::cancelled); }
};

// The manual queue as the transport sees it, counting how often its timers are armed.
class ArmCountingQueue final : public SerialQueue {
public:
    explicit ArmCountingQueue(ManualQueue& inner) : inner(inner) {}

    const std::string& label() const override { return inner.label(); }
    const Clock& clock() const override { return inner.clock(); }
    void post(Task task) override { inner.post(std::move(task)); }
    DelayedItem postAfter(uint64_t delayNanos, Task task) override {
        return inner.postAfter(delayNanos, std::move(task));
    }
    std::unique_ptr<QueueSource> repeating(uint64_t firstDeadline, uint64_t intervalNanos,
                                           Task handler) override {
        return inner.repeating(firstDeadline, intervalNanos, std::move(handler));
    }
    // The one call that isn't passed on as it is: the timer comes back wrapped, so that arming it
    // is counted. Delayed tasks and repeating sources are not counted.
    std::unique_ptr<OneShotTimer> oneShot(Task handler) override {
        return std::make_unique<Counted>(inner.oneShot(std::move(handler)), arms);
    }
    std::unique_ptr<QueueSource> readSource(int fd, Task handler, Task onCancel) override {
        return inner.readSource(fd, std::move(handler), std::move(onCancel));
    }
    void runSync(Task task) override { inner.runSync(std::move(task)); }
    bool isCurrent() const override { return inner.isCurrent(); }

    // One total for all timers made through this queue. In `LoopbackLink` that covers the client
    // and the server together.
    std::size_t arms = 0;

private:
    // Refers to the queue's counter, so the queue has to outlive the timers it hands out.
    struct Counted final : OneShotTimer {
        Counted(std::unique_ptr<OneShotTimer> timer, std::size_t& arms)
            : timer(std::move(timer)), arms(arms) {}
        void arm(uint64_t deadline) override {
            // Counts each call, even one that sets the deadline the timer already has; such
            // needless calls are what the count is meant to reveal.
            ++arms;
            timer->arm(deadline);
        }
        void disarm() override { timer->disarm(); }
        bool isArmed() const override { return timer->isArmed(); }
        void cancel() override { timer->cancel(); }
        bool isCancelled() const override { return timer->isCancelled(); }
        std::unique_ptr<OneShotTimer> timer;
        std::size_t& arms;
    };

    ManualQueue& inner;
};

// Between a client and the server on loopback: what the server sends reaches the client `delay`
// of the queue's time later, as over a radio, so the server measures a round trip of about that;
// what the client sends can be held back and let through at once.
class DelayingRelay {
public:
    // `front` faces the client and `back` is connected to the server. The server therefore sees
    // the relay's address as its peer, and the client must dial `port` in place of the server's.
    DelayingRelay(SerialQueue& queue, uint16_t serverPort, uint64_t delay)
        : queue(queue), delay(delay) {
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Both sockets are non-blocking because the read loops below run until the socket is
        // empty, and a blocking read at that point would stop the shared queue.
        front = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        back = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::bind(front, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
        // The socket was bound with port zero, so the kernel chose one; it has to be read back
        // before the client can be told where to dial.
        socklen_t length = sizeof loopback;
        (void)::getsockname(front, reinterpret_cast<sockaddr*>(&loopback), &length);
        port = ntohs(loopback.sin_port);
        // The same address is reused for the server, with just the port replaced.
        loopback.sin_port = htons(serverPort);
        (void)::connect(back, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
        frontSource = queue.readSource(
            front, [this] { fromClient(); }, [] {});
        backSource = queue.readSource(
            back, [this] { fromServer(); }, [] {});
    }
    ~DelayingRelay() {
        // The sources go before the sockets are closed, so the queue doesn't watch a descriptor
        // that is closed or already given to another file.
        frontSource.reset();
        backSource.reset();
        ::close(front);
        ::close(back);
    }

    uint16_t port = 0;

    // While holding, the client's packets wait here; released, they reach the server's socket
    // back to back, to be read in one turn.
    void hold() { holding = true; }
    void release() {
        holding = false;
        // Sent in the order they came, with no turn of the queue in between, so they can all be
        // waiting when the server next reads.
        for (const Bytes& packet : held)
            (void)::send(back, packet.data(), packet.size(), 0);
        held.clear();
    }

private:
    void fromClient() {
        socklen_t length = sizeof client;
        ssize_t n;
        // Each packet also refreshes `client`, the address to which replies are sent. The loop
        // ends when the read returns -1, which on a non-blocking socket is how an empty one
        // answers.
        while ((n = ::recvfrom(front, buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&client), &length)) >= 0) {
            if (holding) {
                // Copied, because the next read overwrites `buffer`.
                held.emplace_back(buffer, buffer + n);
            } else {
                (void)::send(back, buffer, static_cast<std::size_t>(n), 0);
            }
            // `recvfrom` writes the address size back into `length`, so it is set again before the
            // next call.
            length = sizeof client;
        }
    }
    void fromServer() {
        ssize_t n;
        // Each packet is copied into its delayed task, since `buffer` is reused at once. All wait
        // equally long on the queue's clock, so the delay passes only as the test advances that
        // clock.
        while ((n = ::recv(back, buffer, sizeof buffer, 0)) >= 0) {
            (void)queue.postAfter(delay, [this, packet = Bytes(buffer, buffer + n)] {
                (void)::sendto(front, packet.data(), packet.size(), 0,
                               reinterpret_cast<const sockaddr*>(&client), sizeof client);
            });
        }
    }

    SerialQueue& queue;
    uint64_t delay;
    bool holding = false;
    std::vector<Bytes> held;
    int front = -1;
    int back = -1;
    sockaddr_in client{};
    // Larger than any UDP payload over IPv4 (65,507 bytes), so no packet is cut short.
    uint8_t buffer[65'536];
    std::unique_ptr<QueueSource> frontSource, backSource;
};

// One server and one client on a shared manual queue over 127.0.0.1.
struct LoopbackLink {
    // Comes before all that runs on it, and so is destroyed after it.
    ManualQueue queue{"quic"};
    ArmCountingQueue counted{queue};  // what the transport runs on
    NgtcpQuicTransport transport;
    QuicIdentity serverIdentity = makeIdentity("Mac");
    QuicIdentity clientIdentity = makeIdentity("iPad");

    // What each side's verify handler saw, and how it answers (nothing: keep the completion).
    Bytes serverSawChain, clientSawChain;
    // Returning true or false answers inside the verify call; returning nothing leaves the
    // handshake waiting.
    std::function<std::optional<bool>()> serverAnswer = [] { return true; };
    std::function<std::optional<bool>()> clientAnswer = [] { return true; };
    // Filled when `serverAnswer` returns nothing. A test then calls it to give a late verdict, or
    // clears it to drop the question.
    QuicVerifyCompletion heldServerAnswer;

    std::shared_ptr<QuicListener> listener;
    std::shared_ptr<QuicConnection> server, client;
    StateLog serverLog, clientLog;
    // Streams opened by the client, in order of arrival. They are neither started nor read here;
    // each test does that when it wants to.
    std::vector<std::shared_ptr<QuicStream>> serverStreams;
    // When set before start, the client dials through a relay that holds the server's packets
    // this long.
    uint64_t serverPacketDelay = 0;
    // When set before start, the client dials through the relay even without a delay.
    bool relayed = false;
    std::unique_ptr<DelayingRelay> relay;

    // Brings up the listener first, then dials it. Changes to identities, answers, delay or
    // `relayed` must be made before this call, which copies or acts on them; the two answers are
    // the exception, as they are looked up when a certificate arrives.
    void start(QuicOptions options = linkOptions()) {
        QuicListenerParameters listen;
        listen.options = options;
        listen.identity = serverIdentity;
        listen.host = "127.0.0.1";
        listen.verify = [this](const std::string&, std::vector<Bytes> chain,
                               QuicVerifyCompletion completion) {
            // The verify handler must be called on the transport's queue, as it touches the link's
            // state without a lock.
            EXPECT_TRUE(queue.isCurrent());
            // Keeps the peer's own certificate, the first of the chain, and records an empty value
            // when none was sent. This happens before `serverAnswer` is called, so an answer can
            // depend on it.
            serverSawChain = chain.empty() ? Bytes{} : chain.front();
            if (auto answer = serverAnswer()) {
                completion(*answer);
            } else {
                heldServerAnswer = completion;
            }
        };
        listener = transport.makeListener(listen, counted);
        listener->setNewConnectionHandler([this](std::shared_ptr<QuicConnection> connection) {
            server = connection;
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
        // The listener names no port of its own above, so the port is asked for after it has
        // started.
        dial.port = listener->port();
        if (serverPacketDelay > 0 || relayed) {
            // The relay is told the listener's real port, and the client is then pointed at the
            // relay.
            relay = std::make_unique<DelayingRelay>(counted, dial.port, serverPacketDelay);
            dial.port = relay->port;
        }
        dial.verify = [this](std::vector<Bytes> chain, QuicVerifyCompletion completion) {
            clientSawChain = chain.empty() ? Bytes{} : chain.front();
            // Unlike the server's handler, this one doesn't keep an unanswered completion.
            if (auto answer = clientAnswer()) completion(*answer);
        };
        client = transport.makeConnection(dial, counted);
        client->setStateHandler(clientLog.handler());
        client->start();
    }

    // `server` stays null until the listener hands over a connection, so it is tested before its
    // log counts for anything.
    bool bothReady() {
        return server && serverLog.has(QuicState::ready) && clientLog.has(QuicState::ready);
    }

    // Starts the link and, once both sides are ready, opens and starts their datagram flows
    // (server's first); null when the link did not come up.
    std::pair<std::shared_ptr<QuicDatagramFlow>, std::shared_ptr<QuicDatagramFlow>>
    startWithFlows() {
        start();
        // Failure is reported as a pair of null pointers, which callers must check before they use
        // either flow.
        if (!pumpUntil(queue, [&] { return bothReady(); })) return {};
        auto serverFlow = server->openDatagramFlow();
        auto clientFlow = client->openDatagramFlow();
        if (!serverFlow || !clientFlow) return {};
        serverFlow->start();
        clientFlow->start();
        return {serverFlow, clientFlow};
    }
};

// Checks what both ends must agree on once connected: each has seen the other's certificate, and
// both report the same TLS version, protocol and loopback path.
TEST(NgtcpQuicTransport, HandshakeChecksBothCertificatesAndAgreesOnTlsFacts) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));

    EXPECT_EQ(link.serverSawChain, link.clientIdentity.certificate);
    EXPECT_EQ(link.clientSawChain, link.serverIdentity.certificate);
    for (auto* connection : {link.server.get(), link.client.get()}) {
        // 0x0304 is the TLS version number of TLS 1.3, the version QUIC is built on.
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

    // Each side derives these 32 bytes on its own from the shared TLS session and the label. Equal
    // results show that both ends are in the same session, with nobody relaying between two
    // separate ones.
    auto serverBinding = link.server->exportKeyingMaterial(pairingLabel, {}, 32);
    auto clientBinding = link.client->exportKeyingMaterial(pairingLabel, {}, 32);
    ASSERT_TRUE(serverBinding && clientBinding);
    EXPECT_EQ(serverBinding->size(), 32u);
    EXPECT_EQ(*serverBinding, *clientBinding);
    // Another label in the same session must give other bytes, so a value made for one purpose
    // can't stand in for another.
    EXPECT_NE(*link.client->exportKeyingMaterial("vellox pairing binding2", {}, 32),
              *clientBinding);
    // Compares the whole list, so a repeated `ready` or an extra state would be noticed too.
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
            // When the server refuses, its application may never be handed a connection, so the
            // server's log counts only if there is one.
            return link.clientLog.ended() && (!link.server || link.serverLog.ended());
        }));
        EXPECT_FALSE(link.clientLog.has(QuicState::ready));
        EXPECT_TRUE(link.clientLog.has(QuicState::failed));
        if (link.server) {
            EXPECT_FALSE(link.serverLog.has(QuicState::ready));
            EXPECT_TRUE(link.serverLog.has(QuicState::failed));
        }
        ASSERT_TRUE(link.clientLog.error);
        // The refusing side names its own decision, while its peer knows only the TLS alert it was
        // sent. With the server refusing, the client reports alert 42; refusing by itself, it
        // reports its own verdict.
        EXPECT_EQ(link.clientLog.error->text, serverRefuses ? "refused by the peer (TLS alert 42)"
                                                            : "peer certificate refused");
    }
}

// A missing client certificate is left to the verify handler to judge, and is not settled by the
// transport before the handler is asked.
TEST(NgtcpQuicTransport, ClientWithoutCertificateReachesTheVerifyHandlerWithAnEmptyChain) {
    LoopbackLink link;
    link.clientIdentity = {};
    bool asked = false;
    link.serverAnswer = [&] {
        asked = true;
        // The handler has stored the chain by now, so this refuses exactly when no certificate
        // came.
        return std::optional<bool>(!link.serverSawChain.empty());
    };
    // Starts out non-empty, so the empty value checked below must have been written by the
    // handler.
    link.serverSawChain = {1};
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.clientLog.ended(); }));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(link.serverSawChain.empty());
    EXPECT_FALSE(link.clientLog.has(QuicState::ready));
    EXPECT_FALSE(link.serverLog.has(QuicState::ready));
}

TEST(NgtcpQuicTransport, ClientOfAnotherApplicationProtocolIsRefused) {
    LoopbackLink link;
    QuicOptions other = linkOptions();
    other.applicationProtocols = {"h3"};
    // The listener and the client are built by hand here, because `LoopbackLink::start()` gives
    // both ends the same options.
    QuicListenerParameters listen;
    listen.options = linkOptions();
    listen.identity = link.serverIdentity;
    listen.host = "127.0.0.1";
    // Both verify handlers accept, so the differing protocol names are the one thing left to stop
    // the connection.
    listen.verify = [](const std::string&, std::vector<Bytes>, QuicVerifyCompletion completion) {
        completion(true);
    };
    auto listener = link.transport.makeListener(listen, link.queue);
    std::shared_ptr<QuicConnection> accepted;
    listener->setNewConnectionHandler([&](std::shared_ptr<QuicConnection> c) { accepted = c; });
    listener->start();
    QuicClientParameters dial;
    dial.options = other;
    dial.identity = link.clientIdentity;
    dial.host = "127.0.0.1";
    dial.port = listener->port();
    dial.verify = [](std::vector<Bytes>, QuicVerifyCompletion completion) { completion(true); };
    auto client = link.transport.makeConnection(dial, link.queue);
    StateLog log;
    client->setStateHandler(log.handler());
    client->start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return log.ended(); }));
    EXPECT_FALSE(log.has(QuicState::ready));
    // The listener's application must not hear of a client that shares no protocol with it.
    EXPECT_FALSE(accepted);
}

TEST(NgtcpQuicTransport, HandshakeWaitsForALateVerifyAnswer) {
    LoopbackLink link;
    link.serverAnswer = [] { return std::nullopt; };
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return bool(link.heldServerAnswer); }));
    // Neither side gets ahead while the server thinks it over.
    pumpUntil(
        link.queue, [] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(link.clientLog.has(QuicState::ready));
    EXPECT_FALSE(link.serverLog.has(QuicState::ready));
    // Answers from another thread, so the completion must be usable off the queue. The thread is
    // joined before the queue runs again, which keeps the test's own steps in a fixed order.
    std::thread([answer = link.heldServerAnswer] { answer(true); }).join();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
}

TEST(NgtcpQuicTransport, DroppedVerifyAnswerRefuses) {
    LoopbackLink link;
    link.serverAnswer = [] { return std::nullopt; };
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return bool(link.heldServerAnswer); }));
    // Clears the link's copy without calling it. An unanswered question that nobody can answer any
    // more must count as a refusal, or the client would be left waiting.
    link.heldServerAnswer = nullptr;
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.clientLog.ended(); }));
    EXPECT_FALSE(link.clientLog.has(QuicState::ready));
}

// Reads a stream to its end in pieces of 1 to 260 bytes, the way the link reads control records.
struct StreamReader {
    explicit StreamReader(std::shared_ptr<QuicStream> stream) : stream(std::move(stream)) {}

    std::shared_ptr<QuicStream> stream;
    Bytes bytes;
    bool complete = false;
    std::optional<QuicError> error;

    // Each completion asks for the next piece until the end or an error. The callback captures
    // `this`, so the reader must outlive any read still pending.
    void next() {
        stream->receive(1, 260, [this](Bytes piece, bool isComplete, std::optional<QuicError> e) {
            EXPECT_LE(piece.size(), 260u);
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            if (e) error = e;
            complete = isComplete;
            // A read after the end or an error is not issued, so the chain of callbacks stops by
            // itself.
            if (!isComplete && !e) next();
        });
    }
};

// Makes bytes whose value depends on their position, so lost or swapped pieces show up in a
// comparison. The `i / 251` term breaks the 256-byte cycle: with seed 3, byte 0 is 3 and byte 256
// is 1792 + 3 + 1 = 1796, which is 4 after the cast.
Bytes pattern(std::size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

TEST(NgtcpQuicTransport, StreamBytesArriveInOrderBothWays) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));

    // More than the 1 MiB stream window, in uneven sends, so flow control and retransmission
    // buffers are both exercised.
    Bytes upstream = pattern(1'300'000, 3);
    Bytes downstream = pattern(700'000, 11);

    auto stream = link.client->openStream();
    ASSERT_TRUE(stream);
    StateLog streamLog;
    stream->setStateHandler(streamLog.handler());
    stream->start();
    std::vector<int> completions;
    std::size_t offset = 0;
    // Piece sizes run 1, 4, 13, 40, 121 and so on, and the remainder keeps them at 65,521 or less.
    // The last piece is cut to what is left, and it alone carries the end of the stream.
    for (std::size_t piece = 1; offset < upstream.size(); piece = piece * 3 % 65521 + 1) {
        std::size_t size = std::min(piece, upstream.size() - offset);
        Bytes chunk(upstream.begin() + offset, upstream.begin() + offset + size);
        offset += size;
        // The callback keeps an index and not a pointer, because `completions` may move its
        // elements as it grows.
        int index = static_cast<int>(completions.size());
        completions.push_back(0);
        stream->send(chunk, {"vellox.control", 0, 0.5}, offset == upstream.size(),
                     [&completions, index](std::optional<QuicError> e) {
                         EXPECT_FALSE(e);
                         ++completions[index];
                     });
    }

    // The server learns of the stream from its first bytes, so there is nothing to take hold of
    // until some have arrived.
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return !link.serverStreams.empty(); }));
    auto inbound = link.serverStreams.front();
    EXPECT_EQ(inbound->id(), stream->id());
    inbound->start();
    StreamReader serverReader(inbound);
    serverReader.next();
    // The reply goes out on the same stream while the upload is still coming in, so both
    // directions are busy at once.
    inbound->send(downstream, {}, true, nullptr);
    StreamReader clientReader(stream);
    clientReader.next();

    ASSERT_TRUE(pumpUntil(
        link.queue, [&] { return serverReader.complete && clientReader.complete; },
        std::chrono::milliseconds(20000)));
    EXPECT_EQ(serverReader.bytes, upstream);
    EXPECT_EQ(clientReader.bytes, downstream);
    EXPECT_FALSE(serverReader.error || clientReader.error);
    // Each send must complete exactly once; a count of zero or two would both make this fall
    // short.
    EXPECT_EQ(std::count(completions.begin(), completions.end(), 1),
              static_cast<long>(completions.size()));
    EXPECT_EQ(streamLog.states, std::vector<QuicState>{QuicState::ready});
    auto report = link.client->transferReport();
    // Packet headers and the like come on top of the payload, so the total must exceed the
    // 1,300,000 bytes handed in.
    EXPECT_GT(report.bytesSent, upstream.size());
    EXPECT_LE(report.minimumRttNanos, report.smoothedRttNanos);
}

TEST(NgtcpQuicTransport, DatagramsArriveWholeBothWays) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
    auto serverFlow = link.server->openDatagramFlow();
    auto clientFlow = link.client->openDatagramFlow();
    ASSERT_TRUE(serverFlow && clientFlow);
    EXPECT_FALSE(link.client->openDatagramFlow());  // one flow per connection
    serverFlow->start();
    clientFlow->start();

    // The limit is asked of the flow and not assumed, and the sizes below are built from it.
    std::size_t largest = clientFlow->maximumDatagramSize();
    EXPECT_GT(largest, 1000u);
    EXPECT_LE(largest, 1200u);

    std::vector<Bytes> atServer, atClient;
    auto listen = [](QuicDatagramFlow& flow, std::vector<Bytes>& into) {
        flow.setReceiveHandler(
            [&into](std::span<const uint8_t> datagram, std::optional<QuicError> e) {
                if (!e) into.emplace_back(datagram.begin(), datagram.end());
            });
    };
    listen(*serverFlow, atServer);
    listen(*clientFlow, atClient);

    // Covers the edges of what may be sent: a single byte and exactly the largest size, next to an
    // ordinary one.
    std::vector<Bytes> sentUp = {pattern(36, 1), pattern(largest, 2), pattern(1, 3)};
    std::vector<Bytes> sentDown = {pattern(200, 4), pattern(17, 5)};
    int upCompleted = 0;
    for (auto& datagram : sentUp) {
        clientFlow->send(datagram, {"vellox.pen", 40 * ms, 1.0}, [&](std::optional<QuicError> e) {
            EXPECT_FALSE(e);
            ++upCompleted;
        });
    }
    for (auto& datagram : sentDown)
        serverFlow->send(datagram, {}, nullptr);
    std::optional<QuicError> tooLarge;
    // One byte over the limit is reported through the completion and not cut to fit. The lists
    // compared below show that the peer gets none of it.
    clientFlow->send(pattern(largest + 1, 6), {},
                     [&](std::optional<QuicError> e) { tooLarge = e; });

    // Loopback loses nothing, so every datagram comes, whole, in order.
    ASSERT_TRUE(pumpUntil(link.queue, [&] {
        return atServer.size() == sentUp.size() && atClient.size() == sentDown.size() && tooLarge;
    }));
    EXPECT_EQ(atServer, sentUp);
    EXPECT_EQ(atClient, sentDown);
    EXPECT_EQ(upCompleted, 3);
    EXPECT_EQ(tooLarge->text, "datagram too large");
}

// The socket is read several datagrams at a time: a burst larger than one read, and one that ends
// exactly at its edge, all arrive, in order, none left behind in the socket.
TEST(NgtcpQuicTransport, ABurstOfDatagramsIsReadWholeWhateverItsSize) {
    LoopbackLink link;
    auto [serverFlow, clientFlow] = link.startWithFlows();
    ASSERT_TRUE(serverFlow && clientFlow);
    std::vector<Bytes> atServer;
    serverFlow->setReceiveHandler(
        [&](std::span<const uint8_t> datagram, std::optional<QuicError> e) {
            if (!e) atServer.emplace_back(datagram.begin(), datagram.end());
        });
    std::vector<Bytes> sent;
    for (std::size_t burst : {8u, 21u, 1u}) {
        // All sent in one flush of the client, so all wait in the server's socket at its read.
        for (std::size_t i = 0; i < burst; ++i) {
            // The seed is the running count, 0 to 29 over the three bursts, so every datagram
            // differs and a swap would show.
            sent.push_back(pattern(36, static_cast<uint8_t>(sent.size())));
            clientFlow->send(sent.back(), {}, nullptr);
        }
        // `sent` keeps growing, so the totals awaited are 8, 29 and 30. A datagram left in the
        // socket after one burst would hold up that burst's own wait.
        ASSERT_TRUE(pumpUntil(link.queue, [&] { return atServer.size() == sent.size(); }))
            << "burst of " << burst;
    }
    EXPECT_EQ(atServer, sent);
}

// Packets that leave a connection's expiry where it was leave its timer alone: at one instant,
// datagram after datagram moves neither side's expiry after the first.
TEST(NgtcpQuicTransport, PacketsThatLeaveTheExpiryWhereItWasDoNotArmTheTimerAgain) {
    LoopbackLink link;
    auto [serverFlow, clientFlow] = link.startWithFlows();
    ASSERT_TRUE(serverFlow && clientFlow);
    std::size_t arrived = 0;
    serverFlow->setReceiveHandler([&](std::span<const uint8_t>, std::optional<QuicError> e) {
        if (!e) ++arrived;
    });
    // Finishes the work already due, so arming that belongs to the start of the link isn't
    // counted.
    link.queue.runReady();
    const std::size_t before = link.counted.arms;
    constexpr std::size_t sent = 20;
    for (std::size_t i = 0; i < sent; ++i) {
        clientFlow->send(pattern(36, static_cast<uint8_t>(i)), {}, nullptr);
        // The queue's clock is never advanced in this loop, so the datagrams all fall on one
        // instant. Up to 50 turns with short sleeps give the socket real time to deliver each one.
        for (int turn = 0; turn < 50 && arrived <= i; ++turn) {
            link.queue.runReady();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    link.queue.runReady();
    EXPECT_EQ(arrived, sent);
    // One arming per datagram would already make 20. The count for both sides together must stay
    // below 10, which leaves room for the first packets to move the expiry.
    EXPECT_LT(link.counted.arms - before, sent / 2);
}

// Over a round trip of a few milliseconds (the queue's time), the server sends its acknowledgement
// of a lone datagram in the turn that reads it: no timer a fraction of the round trip later wakes
// it again to send it. Between datagrams the link settles, so that each comes with nothing of the
// client's left unacknowledged.
TEST(NgtcpQuicTransport, TheServerAcknowledgesADatagramInTheTurnThatReadsIt) {
    LoopbackLink link;
    // The delay applies to the queue's time and to the server's packets alone, so the server
    // measures a round trip of about 4 ms.
    link.serverPacketDelay = 4 * ms;
    auto [serverFlow, clientFlow] = link.startWithFlows();
    ASSERT_TRUE(serverFlow && clientFlow);
    std::size_t arrived = 0;
    serverFlow->setReceiveHandler([&](std::span<const uint8_t>, std::optional<QuicError> e) {
        if (!e) ++arrived;
    });
    // Twenty steps of 2 ms make 40 ms of queue time, ten times the relay's delay, so delayed
    // packets and their acknowledgements get through before the next datagram.
    auto settle = [&] {
        for (int step = 0; step < 20; ++step) {
            link.queue.advance(2 * ms);
            link.queue.runReady();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        link.queue.runReady();
    };
    settle();
    // Makes sure the delay really shows in the server's estimate. With a round trip near zero, a
    // timer set to a fraction of it would be due almost at once and the test would show nothing.
    ASSERT_GE(link.server->transferReport().smoothedRttNanos, 2 * ms);
    for (std::size_t i = 0; i < 4; ++i) {
        const uint64_t before = link.server->transferReport().bytesSent;
        clientFlow->send(pattern(36, static_cast<uint8_t>(i)), {}, nullptr);
        // Runs the queue without advancing it, so a timer set for later can't fire here.
        for (int turn = 0; turn < 500 && arrived <= i; ++turn) {
            link.queue.runReady();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_EQ(arrived, i + 1);
        // Since time stood still, bytes sent in the meantime must come from the turn that read the
        // datagram. The server's application sends nothing of its own, which leaves the
        // acknowledgement.
        EXPECT_GT(link.server->transferReport().bytesSent, before) << "datagram " << i;
        settle();
    }
}

TEST(NgtcpQuicTransport, DatagramsBeforeTheHandlerAreKeptInOrderAndTheFailureComesLast) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
    auto clientFlow = link.client->openDatagramFlow();
    ASSERT_TRUE(clientFlow);
    clientFlow->start();
    int sent = 0;
    auto send = [&](uint8_t seed) {
        // Size and content both follow from the seed, so seeds 1 to 4 give datagrams of 41 to 44
        // bytes that can't be confused.
        clientFlow->send(pattern(40 + seed, seed), {}, [&](std::optional<QuicError>) { ++sent; });
    };

    // Two arrive before the server has opened its flow, one after it opened but before it
    // listens.
    send(1);
    send(2);
    // A completed send means that the client is done with the datagram, not that the server has
    // it, so a further 100 ms is given for the arrival.
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return sent == 2; }));
    pumpUntil(
        link.queue, [] { return false; }, std::chrono::milliseconds(100));
    auto serverFlow = link.server->openDatagramFlow();
    ASSERT_TRUE(serverFlow);
    serverFlow->start();
    send(3);
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return sent == 3; }));
    pumpUntil(
        link.queue, [] { return false; }, std::chrono::milliseconds(100));

    std::vector<Bytes> received;
    std::vector<QuicError> errors;
    serverFlow->setReceiveHandler(
        [&](std::span<const uint8_t> datagram, std::optional<QuicError> e) {
            if (e) {
                // An error comes with no data, so one call is either a datagram or the failure.
                EXPECT_TRUE(datagram.empty());
                errors.push_back(*e);
            } else {
                received.emplace_back(datagram.begin(), datagram.end());
            }
        });
    EXPECT_TRUE(received.empty());  // never from inside the call that set the handler
    // Sent after the handler is set, this one must still come behind the three kept earlier.
    send(4);
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return received.size() == 4; }));
    EXPECT_EQ(received,
              (std::vector<Bytes>{pattern(41, 1), pattern(42, 2), pattern(43, 3), pattern(44, 4)}));

    // The peer goes: the handler hears of it once, and of nothing after.
    link.client->cancel();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return !errors.empty(); }));
    // The first error has ended the wait above, so this short one gives a second error time to
    // appear.
    pumpUntil(
        link.queue, [] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().text, "closed by the peer");
    EXPECT_EQ(received.size(), 4u);
}

// The peer's stream bytes, the datagrams behind them and its close come in one read (as after a
// stall of the reader): the datagrams still reach their reader, before the close reaches anyone.
// The stream bytes go with the connection.
TEST(NgtcpQuicTransport, DatagramsReadWithThePeersCloseReachTheirReaderBeforeTheClose) {
    LoopbackLink link;
    // The relay is wanted for holding packets back; the delay stays at zero.
    link.relayed = true;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
    auto stream = link.client->openStream();
    auto clientFlow = link.client->openDatagramFlow();
    auto serverFlow = link.server->openDatagramFlow();
    ASSERT_TRUE(stream && clientFlow && serverFlow);
    stream->start();
    clientFlow->start();
    serverFlow->start();

    // One letter for each event, in order: S for a stream byte, D for a datagram, E for an error
    // on the stream and F for one on the flow.
    std::string arrivals;
    serverFlow->setReceiveHandler(
        [&](std::span<const uint8_t>, std::optional<QuicError> e) { arrivals += e ? 'F' : 'D'; });
    // The function refers to itself by reference so it can ask again from its own completion, and
    // it must therefore stay in scope while reads are pending.
    std::function<void(QuicStream*)> read = [&](QuicStream* s) {
        s->receive(1, 260, [&, s](Bytes bytes, bool, std::optional<QuicError> e) {
            if (e) {
                arrivals += 'E';
                return;
            }
            arrivals += std::string(bytes.size(), 'S');
            read(s);
        });
    };
    // A first byte is needed to make the stream known to the server. It also puts a read in place
    // before any packet is held back.
    stream->send({0}, {}, false, nullptr);
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.serverStreams.size() == 1; }));
    link.serverStreams.front()->start();
    read(link.serverStreams.front().get());
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return arrivals == "S"; }));

    link.relay->hold();
    stream->send({1}, {}, false, nullptr);
    clientFlow->send(pattern(36, 1), {}, nullptr);
    clientFlow->send(pattern(36, 2), {}, nullptr);
    // Lets the stream byte and the datagrams leave the client as packets before the close is sent,
    // so that the relay holds them in that order.
    pumpUntil(
        link.queue, [] { return false; }, std::chrono::milliseconds(50));
    link.client->cancel();
    pumpUntil(
        link.queue, [] { return false; }, std::chrono::milliseconds(50));
    // Confirms that nothing slipped past the relay, and so that everything after this comes from
    // the release.
    ASSERT_EQ(arrivals, "S");
    link.relay->release();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.serverLog.ended(); }));
    pumpUntil(
        link.queue, [] { return false; }, std::chrono::milliseconds(50));
    // The opening S, two datagrams and at least one error make four letters. The order of E and F
    // is left open.
    ASSERT_GE(arrivals.size(), 4u) << arrivals;
    // The byte held by the relay would show as a second S. Its absence before the datagrams, and
    // their place before any error, is what the test is about.
    EXPECT_EQ(arrivals.substr(0, 3), "SDD") << arrivals;
    EXPECT_EQ(link.serverLog.error->text, "closed by the peer");
}

TEST(NgtcpQuicTransport, StreamBytesSentBeforeADatagramReachTheirReaderFirst) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
    auto stream = link.client->openStream();
    auto clientFlow = link.client->openDatagramFlow();
    auto serverFlow = link.server->openDatagramFlow();
    ASSERT_TRUE(stream && clientFlow && serverFlow);
    stream->start();
    clientFlow->start();
    serverFlow->start();

    std::string arrivals;
    serverFlow->setReceiveHandler([&](std::span<const uint8_t>, std::optional<QuicError> e) {
        if (!e) arrivals += 'D';
    });
    std::function<void(QuicStream*)> read = [&](QuicStream* s) {
        s->receive(1, 260, [&, s](Bytes bytes, bool, std::optional<QuicError> e) {
            if (e) return;
            arrivals += std::string(bytes.size(), 'S');
            read(s);
        });
    };
    // Opens the stream on the server's side and gets a read waiting, so the rounds below compare
    // only the order of arrival.
    stream->send({0}, {}, false, nullptr);
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.serverStreams.size() == 1; }));
    link.serverStreams.front()->start();
    read(link.serverStreams.front().get());
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return arrivals == "S"; }));

    // A stream byte and a datagram go out together, the byte first: it is read first.
    for (int round = 0; round < 5; ++round) {
        arrivals.clear();
        stream->send({1}, {}, false, nullptr);
        clientFlow->send(pattern(36, 7), {}, nullptr);
        ASSERT_TRUE(pumpUntil(link.queue, [&] { return arrivals.size() == 2; }));
        EXPECT_EQ(arrivals, "SD");
    }
}

TEST(NgtcpQuicTransport, ADatagramArrivingDuringALongStreamWriteIsHandedOverBetweenItsPackets) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
    auto stream = link.server->openStream();
    auto clientFlow = link.client->openDatagramFlow();
    auto serverFlow = link.server->openDatagramFlow();
    ASSERT_TRUE(stream && clientFlow && serverFlow);
    stream->start();
    clientFlow->start();
    serverFlow->start();
    std::shared_ptr<QuicStream> inbound;
    // Set before the server sends its first byte, so that the announcement of the stream isn't
    // missed.
    link.client->setNewStreamHandler([&](std::shared_ptr<QuicStream> s) { inbound = s; });
    stream->send({0}, {}, false, nullptr);
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return inbound != nullptr; }));
    inbound->start();
    StreamReader reader(inbound);
    reader.next();

    std::vector<Bytes> arrived;
    std::vector<uint64_t> serverSentAtArrival;
    serverFlow->setReceiveHandler(
        [&](std::span<const uint8_t> datagram, std::optional<QuicError> e) {
            if (e) return;
            arrived.emplace_back(datagram.begin(), datagram.end());
            // Notes how far the server had got with its writing when the datagram was handed over;
            // the check at the end of each round rests on this.
            serverSentAtArrival.push_back(link.server->transferReport().bytesSent);
        });

    // Each round: the iPad's datagram is in the server's socket when the server starts writing
    // several packets of stream bytes (the client's flush runs first: it was asked for first). The
    // datagram is read after the first of them, not after the last.
    Bytes expected = {0};
    for (uint8_t round = 1; round <= 3; ++round) {
        const uint64_t before = link.server->transferReport().bytesSent;
        clientFlow->send(pattern(40, round), {}, nullptr);
        // 6,000 bytes can't fit in one packet of at most 1,500, so there are gaps between packets
        // in which the socket can be read.
        Bytes video = pattern(6000, round);
        stream->send(video, {}, false, nullptr);
        expected.insert(expected.end(), video.begin(), video.end());
        ASSERT_TRUE(pumpUntil(link.queue, [&] {
            return arrived.size() == round && reader.bytes.size() == expected.size();
        }));
        EXPECT_EQ(arrived.back(), pattern(40, round));
        // Allows for about one packet between the start of the write and the arrival. A datagram
        // read only after the whole write would find more than 6,000 bytes sent.
        EXPECT_LE(serverSentAtArrival.back() - before, 1500u) << "round " << int(round);
    }
    EXPECT_EQ(reader.bytes, expected);  // none lost, none reordered
    EXPECT_FALSE(reader.error);
}

TEST(NgtcpQuicTransport, IdleConnectionsTimeOutOnBothSides) {
    LoopbackLink link;
    QuicOptions options = linkOptions();
    // With the 50 ms steps used below, 2,000 ms of silence takes 40 steps, far inside the five
    // seconds of real time allowed.
    options.idleTimeoutMillis = 2'000;
    link.start(options);
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
    // Virtual time runs ahead in 50 ms steps; nothing is sent, so both ends give up.
    ASSERT_TRUE(pumpUntil(
        link.queue, [&] { return link.clientLog.ended() && link.serverLog.ended(); },
        std::chrono::milliseconds(5000), 50 * ms));
    // Each side finds the silence by its own timer, so both report a timeout and neither a close
    // by the peer.
    EXPECT_EQ(link.clientLog.error->text, "idle timeout");
    EXPECT_EQ(link.serverLog.error->text, "idle timeout");
}

TEST(NgtcpQuicTransport, CancelTellsThePeerAndFailsItsStreams) {
    LoopbackLink link;
    link.start();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.bothReady(); }));
    // Nothing is sent on this stream, so the read below can end only through the loss of the
    // connection.
    auto stream = link.server->openStream();
    ASSERT_TRUE(stream);
    stream->start();
    StreamReader reader(stream);
    reader.next();
    link.client->cancel();
    ASSERT_TRUE(pumpUntil(link.queue, [&] { return link.serverLog.ended() && reader.error; }));
    // The side that cancelled and the side that was told end in different states, so an
    // application can tell its own decision from the peer's.
    EXPECT_EQ(link.clientLog.states.back(), QuicState::cancelled);
    EXPECT_EQ(link.serverLog.states.back(), QuicState::failed);
    EXPECT_EQ(link.serverLog.error->text, "closed by the peer");
    // A failed connection gives out no new streams; the caller gets null and must check for it.
    EXPECT_FALSE(link.server->openStream());
}

}  // namespace
