// The transport's gates against a peer that misbehaves: stream bytes that race the certificate
// check, a flood of first Initials, and a close whose reason phrase carries control characters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ManualQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "PlatformLinux/tests/RawQuicClient.h"
#include "PlatformLinux/tests/TestCertificate.h"

using namespace vellox::platform;

namespace {

using Bytes = std::vector<uint8_t>;
// Queue deadlines count nanoseconds, so `1 * ms` is one millisecond of the queue's time.
constexpr uint64_t ms = 1'000'000;

// Runs the queue (and whatever else the test drives) over loopback until done() or the bound.
bool pumpUntil(ManualQueue& queue, const std::function<bool()>& done,
               const std::function<void()>& alongside = nullptr,
               std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    // The bound is wall-clock time, because the packets cross real sockets and advancing the
    // queue's own clock can't hurry them.
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        // The queue runs once before `alongside` and once after it, so whatever the peer has just
        // sent can be read in the same round, before `done()` is asked.
        queue.runReady();
        if (alongside) alongside();
        queue.runReady();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Each round sleeps at least 200 microseconds but moves the queue a full millisecond, so
        // virtual time can outrun the wall clock. The default 5000 ms allows at most 25,000
        // rounds, which is 25 seconds for the transport's timers.
        queue.advance(1 * ms);
    }
    // Asks once more after the bound. A caller that passes a condition which is always false uses
    // this function as a plain wait, and ignores the result.
    return done();
}

// A listener on 127.0.0.1 whose application records what the transport hands it.
struct Server {
    // Declared first and so destroyed last: the transport, listener and connections below are
    // built on this queue and go before it.
    ManualQueue queue{"quic"};
    NgtcpQuicTransport transport;
    QuicIdentity identity = makeTestIdentity("Mac");
    // Looked up afresh at every verify call, so a test can swap it while handshakes are under way.
    // The default accepts from inside the call itself.
    std::function<void(QuicVerifyCompletion)> answer = [](QuicVerifyCompletion c) { c(true); };
    int verifyCalls = 0;

    std::shared_ptr<QuicListener> listener;
    std::vector<std::shared_ptr<QuicConnection>> connections;
    std::vector<QuicState> states;
    // Holds the latest error reported with a state. A state that comes without one leaves it as it
    // was.
    std::optional<QuicError> error;
    std::vector<std::shared_ptr<QuicStream>> streams;
    Bytes received;
    std::optional<QuicError> readError;

    void start() {
        QuicListenerParameters parameters;
        parameters.options.applicationProtocols = {"vellox/1"};
        parameters.identity = identity;
        parameters.host = "127.0.0.1";
        parameters.verify = [this](const std::string&, std::vector<Bytes>,
                                   QuicVerifyCompletion completion) {
            ++verifyCalls;
            answer(std::move(completion));
        };
        listener = transport.makeListener(parameters, queue);
        // The handlers are in place before `connection->start()`, so the first state and the first
        // stream are recorded too. Each stream is read as soon as it is announced, which means
        // `received` shows whatever the transport lets through.
        listener->setNewConnectionHandler([this](std::shared_ptr<QuicConnection> connection) {
            connections.push_back(connection);
            connection->setStateHandler([this](QuicState state, std::optional<QuicError> e) {
                states.push_back(state);
                if (e) error = e;
            });
            connection->setNewStreamHandler([this](std::shared_ptr<QuicStream> stream) {
                streams.push_back(stream);
                stream->start();
                read(stream);
            });
            connection->start();
        });
        listener->start();
    }

    // Asks for 1 to 4096 bytes and asks again from the completion, until the stream ends or fails.
    // The completion holds the shared pointer, which keeps the stream alive while a read is
    // pending.
    void read(std::shared_ptr<QuicStream> stream) {
        stream->receive(1, 4096,
                        [this, stream](Bytes bytes, bool complete, std::optional<QuicError> e) {
                            received.insert(received.end(), bytes.begin(), bytes.end());
                            if (e) readError = e;
                            if (!complete && !e) read(stream);
                        });
    }

    // Counts a failure and not a cancellation, since these tests end connections from the client's
    // side.
    bool ended() const {
        return std::find(states.begin(), states.end(), QuicState::failed) != states.end();
    }
};

const Bytes strangerBytes = {'f', 'r', 'o', 'm', ' ', 'a', ' ', 's',
                             't', 'r', 'a', 'n', 'g', 'e', 'r'};

// The client sends its stream bytes along with its last handshake message, so they can reach the
// server before the certificate has been judged. The three answers cover a verdict given inside
// the verify call, for and against, and a refusal that comes long after the bytes.
TEST(NgtcpQuicGate, StreamBytesSentWithTheFinishedWaitForTheVerdict) {
    enum class Answer { acceptAtOnce, refuseAtOnce, refuseLater };
    for (Answer answer : {Answer::acceptAtOnce, Answer::refuseAtOnce, Answer::refuseLater}) {
        SCOPED_TRACE(static_cast<int>(answer));
        Server server;
        QuicVerifyCompletion held;
        // Keeping the completion without calling it is what leaves the verdict open in the
        // `refuseLater` case.
        server.answer = [&](QuicVerifyCompletion completion) {
            if (answer == Answer::refuseLater) {
                held = std::move(completion);
            } else {
                completion(answer == Answer::acceptAtOnce);
            }
        };
        server.start();
        RawQuicClient client(server.listener->port(), makeTestIdentity("stranger"), "vellox/1");
        client.sendWithFinished(strangerBytes);
        auto drive = [&] { client.pump(); };

        // The counterpart to both refusals: with an accepted certificate the same 15 bytes do
        // arrive, so their absence below is due to the verdict.
        if (answer == Answer::acceptAtOnce) {
            ASSERT_TRUE(pumpUntil(
                server.queue, [&] { return server.received.size() == strangerBytes.size(); },
                drive));
            EXPECT_EQ(server.received, strangerBytes);
            continue;
        }
        if (answer == Answer::refuseLater) {
            ASSERT_TRUE(pumpUntil(
                server.queue, [&] { return bool(held); }, drive));
            // The stream data has left with the Finished; give it every chance to be handed on.
            pumpUntil(
                server.queue, [] { return false; }, drive, std::chrono::milliseconds(300));
            // Without this check the empty lists below would prove little, as they would also be
            // empty if the client had sent nothing.
            EXPECT_TRUE(client.sawStreamDataLeave());
            EXPECT_TRUE(server.streams.empty());
            EXPECT_TRUE(server.received.empty());
            held(false);
        }
        // Waits a fixed 300 ms, because the test looks for something that must not happen and has
        // no condition to wait for.
        pumpUntil(
            server.queue, [] { return false; }, drive, std::chrono::milliseconds(300));
        EXPECT_TRUE(client.sawStreamDataLeave());
        // The check is asked once for the connection, even though stream bytes came with the
        // handshake.
        EXPECT_EQ(server.verifyCalls, 1);
        EXPECT_TRUE(server.streams.empty());
        EXPECT_TRUE(server.received.empty());
        for (auto& state : server.states)
            EXPECT_NE(state, QuicState::ready);
    }
}

// A read issued after the connection has failed must still complete, and with the connection's own
// error. Bytes that had arrived unread are not handed over at that point.
TEST(NgtcpQuicGate, ReadOnAFailedStreamCompletesWithTheError) {
    Server server;
    server.start();
    RawQuicClient client(server.listener->port(), makeTestIdentity("iPad"), "vellox/1");
    client.sendWithFinished(strangerBytes);
    auto drive = [&] { client.pump(); };
    // The application takes the stream but does not read it yet.
    server.listener->setNewConnectionHandler([&](std::shared_ptr<QuicConnection> connection) {
        server.connections.push_back(connection);
        connection->setStateHandler([&](QuicState state, std::optional<QuicError> e) {
            server.states.push_back(state);
            if (e) server.error = e;
        });
        // Takes the place of the handler from `Server::start()`, which would have read at once.
        // The stream is kept without being started or read, so its bytes stay with the transport.
        connection->setNewStreamHandler(
            [&](std::shared_ptr<QuicStream> stream) { server.streams.push_back(stream); });
        connection->start();
    });
    ASSERT_TRUE(pumpUntil(
        server.queue, [&] { return !server.streams.empty(); }, drive));
    // Gives the client's bytes time to arrive and lie unread before the close.
    pumpUntil(
        server.queue, [] { return false; }, drive, std::chrono::milliseconds(100));
    client.close(7, "bye");
    ASSERT_TRUE(pumpUntil(server.queue, [&] { return server.ended(); }));
    server.read(server.streams.front());
    // Stops on either outcome, so bytes delivered by mistake are caught by the next check instead
    // of running into the time bound.
    ASSERT_TRUE(
        pumpUntil(server.queue, [&] { return server.readError || !server.received.empty(); }));
    EXPECT_TRUE(server.received.empty());
    ASSERT_TRUE(server.readError);
    EXPECT_EQ(server.readError->text, server.error->text);
}

// Resident memory of this process in KiB, for the record of what a flood costs.
long residentKiB() {
    // The first two fields of statm are total and resident size, counted in pages. With 4096-byte
    // pages each counts 4 KiB, so 2,000 resident pages give 8,000. If the file can't be read, both
    // stay zero and so does the result.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A well-behaved client on the server's own queue and transport. Its state handler captures
// `this`, so the object must stay where it was built; the test with many clients therefore holds
// them by pointer.
struct Client {
    std::shared_ptr<QuicConnection> connection;
    std::vector<QuicState> states;

    Client(Server& server, const std::string& name) {
        QuicClientParameters parameters;
        parameters.options.applicationProtocols = {"vellox/1"};
        parameters.identity = makeTestIdentity(name);
        parameters.host = "127.0.0.1";
        parameters.port = server.listener->port();
        parameters.verify = [](std::vector<Bytes>, QuicVerifyCompletion c) { c(true); };
        connection = server.transport.makeConnection(parameters, server.queue);
        connection->setStateHandler(
            [this](QuicState state, std::optional<QuicError>) { states.push_back(state); });
        connection->start();
    }
    // True once `ready` has been seen, even if a later state followed it.
    bool ready() const {
        return std::find(states.begin(), states.end(), QuicState::ready) != states.end();
    }
};

TEST(NgtcpQuicGate, InitialFloodCostsBoundedHandshakesAndARealClientStillConnects) {
    Server server;
    server.start();
    long before = residentKiB();
    InitialFlood flood(server.listener->port());
    // 34 batches of 30 make 1,020 Initials, just over the 1,000 checked below. The server reads
    // and the replies are collected after each batch, so the packets don't pile up in the sockets.
    for (int batch = 0; batch < 34; ++batch) {
        flood.send(30);
        server.queue.runReady();
        flood.collect();
    }
    // The real client dials after the flood has begun, and two more Initials go out in every round
    // while it connects.
    Client iPad(server, "iPad");
    ASSERT_TRUE(pumpUntil(
        server.queue, [&] { return iPad.ready() && server.connections.size() == 1; },
        [&] {
            flood.send(2);
            flood.collect();
        }));
    pumpUntil(
        server.queue, [] { return false; }, [&] { flood.collect(); },
        std::chrono::milliseconds(100));
    // Memory is printed for the record and not checked, since it depends on the machine and the
    // allocator.
    long after = residentKiB();
    std::printf("flood: %zu Initials, %zu Retries, %zu handshakes answered, resident %ld KiB -> "
                "%ld KiB\n",
                flood.sent, flood.retries, flood.handshakesAnswered(), before, after);
    EXPECT_GE(flood.sent, 1000u);
    // Only the first few Initials got a TLS session; the rest were asked to prove their address.
    EXPECT_LE(flood.handshakesAnswered(), 4u);
    // Allows for the four that may get a handshake and for a tenth that bring no Retry. With 1,020
    // sent, at least 1,020 - 4 - 102 = 914 Retries must come back.
    EXPECT_GE(flood.retries, flood.sent - 4 - flood.sent / 10);
    // Nothing half-open reached the application: only the real client.
    EXPECT_EQ(server.connections.size(), 1u);
}

TEST(NgtcpQuicGate, HandshakesFromOneAddressAreCappedUntilTheyFinish) {
    Server server;
    std::vector<QuicVerifyCompletion> held;
    // Keeping every completion leaves each handshake unfinished, so the ones under way can be
    // counted through `held`.
    server.answer = [&](QuicVerifyCompletion completion) { held.push_back(std::move(completion)); };
    server.start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(std::make_unique<Client>(server, "iPad " + std::to_string(i)));
    // Every client proves its address through a Retry past the first few, but no more than eight
    // handshakes from one address are under way; none is handed on before its verdict.
    ASSERT_TRUE(pumpUntil(server.queue, [&] { return held.size() >= 8; }));
    // The wait above ends at eight, so these 300 ms give a ninth handshake the chance to show
    // itself.
    pumpUntil(
        server.queue, [] { return false; }, nullptr, std::chrono::milliseconds(300));
    EXPECT_EQ(held.size(), 8u);
    EXPECT_TRUE(server.connections.empty());
    // Must change before the held answers are given. The two clients still waiting are asked about
    // later, and with the old handler their completions would be added to `held` while the loop
    // below walks over it.
    server.answer = [](QuicVerifyCompletion completion) { completion(true); };
    for (auto& answer : held)
        answer(true);
    // All ten get through in the end: the cap delays the last two and does not turn them away.
    ASSERT_TRUE(pumpUntil(server.queue, [&] {
        return server.connections.size() == clients.size() &&
               std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->ready(); });
    }));
}

TEST(NgtcpQuicGate, PeerCloseReasonIsStrippedOfControlsAndCapped) {
    struct Case {
        std::string reason;
        std::string text;
    };
    // The third reason loses its newline, escape, delete and the three bytes after it, while the
    // printable `[31m` stays. Of 500 letters 64 are kept and dots mark the cut. A reason made up
    // of controls alone reads like an empty one, without the colon.
    const Case cases[] = {
        {"bye", "closed by the peer (code 7): bye"},
        {"", "closed by the peer (code 7)"},
        {"line\nbreak\x1b[31m red\x7f\xe2\x80\xae",
         "closed by the peer (code 7): linebreak[31m red"},
        {std::string(500, 'x'), "closed by the peer (code 7): " + std::string(64, 'x') + "..."},
        {"\r\n\t", "closed by the peer (code 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Server server;
        server.start();
        RawQuicClient client(server.listener->port(), makeTestIdentity("iPad"), "vellox/1");
        auto drive = [&] { client.pump(); };
        // Waits for a recorded state as well as the connection, so that the close meets a
        // connection already in use.
        ASSERT_TRUE(pumpUntil(
            server.queue, [&] { return !server.connections.empty() && !server.states.empty(); },
            drive));
        client.close(7, c.reason);
        ASSERT_TRUE(pumpUntil(server.queue, [&] { return server.ended(); }));
        EXPECT_EQ(server.error->text, c.text);
    }
}

}  // namespace
