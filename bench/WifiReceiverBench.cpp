// A Wi-Fi pen datagram end to end: the QUIC link client (the iPad's side, on its own queue thread)
// sends a hover sample as a pen datagram over loopback QUIC; the whole receiver, on its queue
// thread with the QUIC link server under it, reads it, opens it in the link session, dispatches it
// (at once with playout off, through the playout buffer with it on, its hold counted in the
// latency), and the pen input core posts its event into the recording sink (bench/WifiPenRig.h).
// The pen's time runs from the moment the iPad's packet enters the socket (its sendto, seen by a
// wrapper in this program, the first of the iPad's thread after sendPen is called) to the posted
// event: the iPad's own work before that (its link session, its ngtcp2 write and encryption, its
// queue) is the iPad's, and the floor does not count it either. The time from the iPad's sendPen
// call is reported beside it (from_send_*), and the pen's p99 is split at the receiver's recvfrom
// return and at ngtcp2_conn_read_pkt's return (decrypted and handled), both seen by wrappers too
// (wire_to_recv, recv_to_read, read_to_posted; split_share says how many samples had all their
// stamps). The driver hands each sample to the iPad's queue and blocks until it is posted: at the
// Pencil's 240 Hz (hz:240, the headline figures), where the receiver's thread sleeps between
// samples, and back to back (hz:0). Back to back, it then waits until the receiver's thread has
// finished that sample's turn (acknowledging it, arming the connection's timers) before it hands
// over the next: without that wait a sample 30 µs behind the last, a hundred times the Pencil's
// rate, would queue behind that work, while the floor's reader has none. That work is reported on
// its own, from the posted event until a task handed to the receiver's queue runs
// (turn_after_posted_*). The share of a core the receiver's thread used while the pen was driven
// is reported too (receiver_cpu_percent).
//
// Each case measures its one-way floor at the same pace and priority in the same run
// (bench/PenCase.h, bench/OneWayFloor.h: a datagram of the pen's size over loopback UDP to a thread
// blocked in epoll_wait) and reports the ratio of the p99s (p99_over_floor). Beside them, for
// reference, the raw round trip of a datagram of the same size on the same transport (a client
// connection sends it and a bare server connection echoes it back, with no link session and no
// receiver) and a raw UDP echo. Allocations per datagram made on the receiving thread are counted
// too: on the receiver's thread (transport, link session, receiver: allocs_per_datagram), inside
// the recording sink, which keeps every event it is given (sink_allocs_per_datagram), and on the
// raw echo server's thread (receive plus echo send: allocs_per_datagram of the raw run).
//
// Each is measured on a quiet desktop and on a busy one (a busy loop on every CPU of the
// benchmark's affinity); the pen also with its thread raised as the program raises it
// (RealtimeKit, else sched_setscheduler, else a nice level; how is said on standard error and in
// the case's label, which says "normal priority" otherwise). Goals: quiet, the pen's p99 at most
// 1.5 times its one-way floor's; busy with real-time granted, the pen's p99 at most 300 µs.
// Drawing while Display mode streams is bench/PenWhileStreamingBench.cpp.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/PenCase.h"
#include "bench/WifiPenRig.h"

#include "VelloxLink/LinkProtocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace vellox;
using namespace vellox::roadbench;

namespace {

// A sample whose stamp never came is counted lost and charged the time waited for it.
void chargeLost(benchmark::State& state) {
    state.SetIterationTime(static_cast<double>(lostAfterNanos) / 1e9);
}

void WifiPenDatagramToPostedEvent(benchmark::State& state) {
    const bool playout = state.range(0) != 0;
    const bool paced = state.range(3) != 0;
    const DesktopCase desktop = DesktopCase::of(state, 1);
    WifiPenRig rig(playout);
    if (const auto failed = rig.link()) {
        state.SkipWithError(failed->c_str());
        return;
    }
    rig.queue.runSync([&] { countedThread.store(std::this_thread::get_id()); });
    std::optional<platform::ThreadPriorityGrant> grant;
    if (desktop.realtime) {
        grant = raisePenRoad(rig.queue);
        // The client's own queue flushes the datagram it is given: it stands for the iPad.
        raiseOtherMachine(rig.clientQueue);
    }
    auto busy = desktop.busy ? std::make_unique<BusyDesktop>() : nullptr;
    rig.markRoadEnds();

    // The split of the samples whose stamps all belong to them (a packet read after the pen's,
    // an acknowledgement, can move the receiver's stamps before they are read).
    PenCase pen(rig.queue, FloorRoute::udp, penDatagramSize, desktop.realtime, paced, "datagram",
                {"wire_to_recv", "recv_to_read", "read_to_posted"});
    std::vector<double> turnAfterPosted;
    for (auto _ : state) {
        pen.beforeSample();
        const WifiSample sample = rig.send(pen.stepsTaken());
        if (sample.refused) {
            state.SkipWithError("the client refused a pen sample");
            break;
        }
        if (!sample.postedAt) {
            pen.lost();
            chargeLost(state);
            continue;
        }
        const uint64_t postedAt = *sample.postedAt;
        if (!paced) {
            // The next sample waits until the receiver has finished this one's turn.
            uint64_t freeAt = 0;
            rig.queue.runSync([&] { freeAt = rig.queue.now(); });
            if (pen.stepsTaken() > warmup)
                turnAfterPosted.push_back(static_cast<double>(freeAt - postedAt) / 1e9);
        }
        if (!sample.stamped()) {
            pen.unstamped();
            state.SetIterationTime(static_cast<double>(postedAt - sample.sentAt) / 1e9);
            continue;
        }
        const double seconds = static_cast<double>(postedAt - sample.wireAt) / 1e9;
        pen.keep(seconds, static_cast<double>(postedAt - sample.sentAt) / 1e9);
        state.SetIterationTime(seconds);
        const uint64_t receivedAt = stages.receivedAt.load(std::memory_order_relaxed);
        const uint64_t readAt = stages.readAt.load(std::memory_order_relaxed);
        if (sample.wireAt <= receivedAt && receivedAt <= readAt && readAt <= postedAt) {
            pen.keepSplit(0, static_cast<double>(receivedAt - sample.wireAt) / 1e9);
            pen.keepSplit(1, static_cast<double>(readAt - receivedAt) / 1e9);
            pen.keepSplit(2, static_cast<double>(postedAt - readAt) / 1e9);
        }
    }
    const int busyLoops = busy ? busy->loops() : 0;
    busy.reset();
    reportDesktop(state, desktop, busyLoops, grant ? &*grant : nullptr);
    // The playout buffer holds samples back on purpose: it is reported, not held to the goals.
    pen.report(state, desktop,
               grant && grant->kind == platform::ThreadPriorityGrant::Kind::realtime, !playout);
    countedThread.store(std::thread::id{});
    if (!turnAfterPosted.empty()) {
        state.counters["turn_after_posted_p50_us"] = percentile(turnAfterPosted, 0.50) * 1e6;
        state.counters["turn_after_posted_p99_us"] = percentile(turnAfterPosted, 0.99) * 1e6;
    }
}

// The raw transport: a client connection and a bare server connection on the same ngtcp2
// transport, each on its own queue thread; the server echoes every datagram it gets.
struct EchoServer {
    std::shared_ptr<platform::QuicListener> listener;
    std::shared_ptr<platform::QuicConnection> connection;
    std::shared_ptr<platform::QuicDatagramFlow> flow;

    void echo() {
        flow->setReceiveHandler(
            [this](std::span<const uint8_t> datagram, std::optional<platform::QuicError> e) {
                if (e) return;
                flow->send({datagram.begin(), datagram.end()}, {},
                           [](std::optional<platform::QuicError>) {});
            });
    }
};

void RawQuicDatagramRoundTrip(benchmark::State& state) {
    platform::AsioSerialQueue clientQueue("raw.client");
    platform::AsioSerialQueue serverQueue("raw.server");
    auto transport = std::make_shared<platform::NgtcpQuicTransport>();
    const auto serverIdentity = makeIdentity("Raw Mac");
    const auto clientIdentity = makeIdentity("Raw iPad");
    platform::QuicOptions options;
    options.applicationProtocols = {std::string(link::LinkProtocol::alpn)};
    const platform::QuicVerifyHandler acceptAll =
        [](std::vector<std::vector<uint8_t>>, platform::QuicVerifyCompletion done) { done(true); };

    EchoServer server;
    uint16_t port = 0;
    serverQueue.runSync([&] {
        platform::QuicListenerParameters parameters;
        parameters.options = options;
        parameters.identity = serverIdentity.tlsIdentity();
        parameters.verify = [acceptAll](const std::string&, std::vector<std::vector<uint8_t>> chain,
                                        platform::QuicVerifyCompletion done) {
            acceptAll(std::move(chain), std::move(done));
        };
        parameters.host = "127.0.0.1";
        server.listener = transport->makeListener(parameters, serverQueue);
        server.listener->setStateHandler(
            [](platform::QuicState, std::optional<platform::QuicError>) {});
        server.listener->setNewConnectionHandler(
            [&server](std::shared_ptr<platform::QuicConnection> connection) {
                server.connection = std::move(connection);
                server.connection->setStateHandler(
                    [&server](platform::QuicState s, std::optional<platform::QuicError>) {
                        if (s != platform::QuicState::ready || server.flow) return;
                        server.flow = server.connection->openDatagramFlow();
                        if (!server.flow) return;
                        server.flow->setStateHandler(
                            [](platform::QuicState, std::optional<platform::QuicError>) {});
                        server.flow->start();
                        server.echo();
                    });
                server.connection->setNewStreamHandler(
                    [](std::shared_ptr<platform::QuicStream>) {});
                server.connection->start();
            });
        server.listener->start();
        port = server.listener->port();
    });

    std::shared_ptr<platform::QuicConnection> connection;
    std::shared_ptr<platform::QuicDatagramFlow> flow;
    Stamps echoes;
    bool ready = false;
    auto receiveEchoes = [&] {
        flow->setReceiveHandler(
            [&](std::span<const uint8_t>, std::optional<platform::QuicError> e) {
                if (!e) echoes.mark(clientQueue.now());
            });
    };
    clientQueue.runSync([&] {
        platform::QuicClientParameters parameters;
        parameters.options = options;
        parameters.identity = clientIdentity.tlsIdentity();
        parameters.verify = acceptAll;
        parameters.host = "127.0.0.1";
        parameters.port = port;
        connection = transport->makeConnection(parameters, clientQueue);
        connection->setStateHandler([&](platform::QuicState s, std::optional<platform::QuicError>) {
            if (s != platform::QuicState::ready || flow) return;
            flow = connection->openDatagramFlow();
            if (!flow) return;
            flow->setStateHandler([](platform::QuicState, std::optional<platform::QuicError>) {});
            flow->start();
            receiveEchoes();
            ready = true;
        });
        connection->setNewStreamHandler([](std::shared_ptr<platform::QuicStream>) {});
        connection->start();
    });
    if (!waitFor(clientQueue, [&] { return ready; }) ||
        !waitFor(serverQueue, [&] { return server.flow != nullptr; })) {
        state.SkipWithError("the raw QUIC connection did not come up");
        return;
    }
    serverQueue.runSync([&] { countedThread.store(std::this_thread::get_id()); });
    const DesktopCase desktop = DesktopCase::of(state);
    auto busy = desktop.busy ? std::make_unique<BusyDesktop>() : nullptr;

    const std::vector<uint8_t> datagram(penDatagramSize, 0x5a);
    std::vector<double> latencies;
    uint64_t allocationsBefore = 0;
    int64_t step = 0;
    int64_t lost = 0;
    for (auto _ : state) {
        if (step == warmup) allocationsBefore = countedAllocations.load();
        ++step;
        const uint32_t before = echoes.count();
        // Handed over and waited for, as the pen's driver does.
        std::atomic<uint64_t> handedAt{0};
        clientQueue.post([&] {
            handedAt.store(clientQueue.now(), std::memory_order_release);
            flow->send(datagram, {}, [](std::optional<platform::QuicError>) {});
        });
        const auto backAt = echoes.await(before, handedAt, lostAfterNanos);
        const uint64_t sentAt = handedAt.load();
        if (!backAt) {
            ++lost;
            chargeLost(state);
            continue;
        }
        const double seconds = static_cast<double>(*backAt - sentAt) / 1e9;
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    const int busyLoops = busy ? busy->loops() : 0;
    busy.reset();
    reportDesktop(state, desktop, busyLoops, nullptr);
    const uint64_t allocations = countedAllocations.load() - allocationsBefore;
    countedThread.store(std::thread::id{});
    if (!latencies.empty()) {
        state.counters["p50_us"] = percentile(latencies, 0.50) * 1e6;
        state.counters["p99_us"] = percentile(latencies, 0.99) * 1e6;
        const auto measured = static_cast<double>(std::max<int64_t>(step - warmup, 1));
        state.counters["allocs_per_datagram"] = static_cast<double>(allocations) / measured;
        state.counters["datagram_bytes"] = static_cast<double>(penDatagramSize);
        state.counters["lost"] = static_cast<double>(lost);
    }
    clientQueue.runSync([&] {
        flow->setReceiveHandler(nullptr);
        connection->cancel();
        flow.reset();
        connection.reset();
    });
    serverQueue.runSync([&] {
        if (server.connection) server.connection->cancel();
        server.listener->cancel();
        server.flow.reset();
        server.connection.reset();
        server.listener.reset();
    });
}

// The floor under every Wi-Fi road: a datagram of the pen's size sent over loopback UDP to a
// thread blocked on its socket, which sends it straight back; no QUIC, no queue.
void RawUdpEchoRoundTrip(benchmark::State& state) {
    const int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (client < 0 || server < 0 ||
        bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no loopback UDP sockets");
        if (client >= 0) close(client);
        if (server >= 0) close(server);
        return;
    }
    std::thread echo([server] {
        uint8_t buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(server, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) return;  // the empty datagram that ends the run
            (void)sendto(server, buffer, static_cast<std::size_t>(n), 0,
                         reinterpret_cast<const sockaddr*>(&from), fromLength);
        }
    });
    const DesktopCase desktop = DesktopCase::of(state);
    auto busy = desktop.busy ? std::make_unique<BusyDesktop>() : nullptr;

    std::vector<uint8_t> datagram(penDatagramSize, 0x5a);
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (send(client, datagram.data(), datagram.size(), 0) < 0) break;
        if (recv(client, datagram.data(), datagram.size(), 0) <= 0) break;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    const int busyLoops = busy ? busy->loops() : 0;
    busy.reset();
    reportDesktop(state, desktop, busyLoops, nullptr);
    (void)send(client, datagram.data(), 0, 0);
    echo.join();
    close(client);
    close(server);
    if (!latencies.empty()) {
        state.counters["p50_us"] = percentile(latencies, 0.50) * 1e6;
        state.counters["p99_us"] = percentile(latencies, 0.99) * 1e6;
        state.counters["datagram_bytes"] = static_cast<double>(penDatagramSize);
    }
}

}  // namespace

// At the Pencil's 240 Hz, its floor paced alike: samples far apart, as a pen drawing steadily
// sends them, so that each finds the receiver's thread asleep. The headline figures.
BENCHMARK(WifiPenDatagramToPostedEvent)
    ->ArgNames({"playout", "busy", "realtime", "hz"})
    ->Args({0, 0, 0, 240})
    ->Args({0, 0, 1, 240})
    ->Args({1, 0, 0, 240})
    ->Args({0, 1, 0, 240})
    ->Args({0, 1, 1, 240})
    ->UseManualTime()
    ->Iterations(pacedSamples)
    ->Unit(benchmark::kMicrosecond);
// Back to back: each sample once the receiver's turn for the last has ended, the floor in slices
// between them.
BENCHMARK(WifiPenDatagramToPostedEvent)
    ->ArgNames({"playout", "busy", "realtime", "hz"})
    ->Args({0, 0, 0, 0})
    ->Args({0, 0, 1, 0})
    ->Args({1, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({0, 1, 1, 0})
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RawQuicDatagramRoundTrip)
    ->ArgNames({"busy", "realtime"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RawUdpEchoRoundTrip)
    ->ArgNames({"busy", "realtime"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
