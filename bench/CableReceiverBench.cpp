// A cable pen frame end to end: the simulated iPad seals a 36-byte pen packet and writes it on
// the usbmuxd double's socket (its own queue thread); the receiver, on its queue thread, reads,
// deframes, opens and dispatches it, and the pen input core posts its event into the recording
// sink. The pen's time runs from the moment the frame enters the socket (the double's send, seen by
// a wrapper in this program) to the posted event: the iPad's sealing before it is the iPad's, and
// the floor does not count it either; the time from the iPad's send call is reported beside it
// (from_send_*), and the pen's time is split at the receiver's socket read (wire_to_read,
// read_to_posted), seen by a wrapper too. The driver hands each packet to the iPad's queue and
// blocks until it is posted: at the Pencil's 240 Hz (hz:240, the headline figures), where the
// receiver's thread sleeps between samples, and back to back (hz:0). The share of a core the
// receiver's thread used while the pen was driven is reported too (receiver_cpu_percent).
// Each case measures its one-way floor at the same pace and priority in the same run
// (bench/PenCase.h, bench/OneWayFloor.h: a frame of the same size through a Unix socket pair to a
// thread blocked in epoll_wait) and reports the ratio of the p99s (p99_over_floor). Beside them,
// the raw round trip of a frame of the same size over a Unix socket pair with an echo thread, for
// reference. Allocations made on the receiver's thread per pen packet are counted too: on the road
// (allocs_per_packet) and inside the recording sink, which keeps every event it is given
// (sink_allocs_per_packet). The project's goal is no allocation on the pen's road in steady state.
//
// Each is measured on a quiet desktop and on a busy one (a busy loop on every CPU of the
// benchmark's affinity); the pen also with its thread raised as the program raises it
// (RealtimeKit, else sched_setscheduler, else a nice level; how is said on standard error and in
// the case's label, which says "normal priority" otherwise). Goals: quiet, the pen's p99 at most
// 1.5 times its one-way floor's; busy with real-time granted, the pen's p99 at most 300 µs.

#include <benchmark/benchmark.h>

#include "bench/PenCase.h"

#include "LinkFraming/SpikePacket.h"
#include "Platform/MemorySecretStore.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

using namespace vellox;
using namespace vellox::roadbench;

namespace {

// When the iPad's side first wrote to the receiver's socket after `armed` was set, seen by the
// wrapper below on the usbmuxd double's thread.
struct Wire {
    std::atomic<std::thread::id> sender{};
    std::atomic<bool> armed{false};
    std::atomic<uint64_t> at{0};
    // When the receiver's thread last read bytes from a socket, seen by the read wrapper below.
    std::atomic<std::thread::id> receiver{};
    std::atomic<uint64_t> readAt{0};
};
Wire wire;

}  // namespace

// The usbmuxd double's writes reach this, linked into this program ahead of the C library; it
// passes the call on unchanged.
extern "C" ssize_t send(int fd, const void* data, std::size_t length, int flags) {
    using Real = ssize_t (*)(int, const void*, std::size_t, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "send"));
    if (wire.sender.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
        wire.armed.exchange(false, std::memory_order_relaxed)) {
        wire.at.store(monotonicNow(), std::memory_order_relaxed);
    }
    return real(fd, data, length, flags);
}

// The receiver's socket reads reach this the same way.
extern "C" ssize_t read(int fd, void* data, std::size_t length) {
    using Real = ssize_t (*)(int, void*, std::size_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "read"));
    const ssize_t result = real(fd, data, length);
    if (result > 0 && wire.receiver.load(std::memory_order_relaxed) == std::this_thread::get_id())
        wire.readAt.store(monotonicNow(), std::memory_order_relaxed);
    return result;
}

namespace {

// A pen packet with its length prefix, as the floors write it.
constexpr std::size_t cableFrameBytes = 38;

void CablePenFrameToPostedEvent(benchmark::State& state) {
    platform::AsioSerialQueue daemonQueue("usbmuxd.fake");
    platform::AsioSerialQueue queue("vellox.receiver");
    std::unique_ptr<usb::FakeUsbmuxd> daemon;
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
    daemonQueue.runSync([&] {
        daemon = std::make_unique<usb::FakeUsbmuxd>(daemonQueue);
        iPad = std::make_unique<ipadsim::SimulatedIPad>(daemonQueue, *daemon,
                                                        ipadsim::SimulatedIPad::Options{});
    });

    auto sink = std::make_shared<TimedSink>(queue);
    std::unique_ptr<receiver::TabletReceiver> receiver;
    queue.runSync([&] {
        receiver::ReceiverConfiguration configuration("Bench Mac", false, true, false, "bench", {},
                                                      receiver::MacLinkKeychain::companion, false);
        configuration.opensPairingWhenEmpty = false;
        receiver::ReceiverServices services;
        services.sink = sink;
        services.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
        services.secrets = std::make_shared<platform::MemorySecretStore>();
        services.usbmuxdSocketPath = daemon->socketPath();
        receiver = std::make_unique<receiver::TabletReceiver>(
            queue, configuration, std::move(services), [] { return true; },
            [] {
                return platform::LoginSessionState{false, true};
            },
            [](const receiver::ReceiverEvent&) {});
        receiver->start();
        (void)receiver->trust()->pinWired(iPad->fingerprint(), "Test iPad", false);
        countedThread.store(std::this_thread::get_id());
    });
    daemonQueue.runSync([&] {
        iPad->trustMac(receiver->identity()->fingerprint(), "Bench Mac");
        iPad->plugIn();
    });
    bool established = false;
    for (int i = 0; i < 500 && !established; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        daemonQueue.runSync([&] { established = iPad->isEstablished(); });
    }
    if (!established) {
        state.SkipWithError("the simulated iPad was not admitted");
        return;
    }

    const DesktopCase desktop = DesktopCase::of(state);
    std::optional<platform::ThreadPriorityGrant> grant;
    if (desktop.realtime) grant = raisePenRoad(queue);
    auto busy = desktop.busy ? std::make_unique<BusyDesktop>() : nullptr;

    daemonQueue.runSync([&] {
        wire.sender.store(std::this_thread::get_id());
        pinCurrentThread(RoadEnd::sending);
    });
    queue.runSync([] {
        pinCurrentThread(RoadEnd::receiving);
        wire.receiver.store(std::this_thread::get_id());
    });
    PenCase pen(queue, FloorRoute::unixStream, cableFrameBytes, desktop.realtime,
                state.range(2) != 0, "packet", {"wire_to_read", "read_to_posted"});
    for (auto _ : state) {
        // Hover samples that move, so that every one posts an event.
        const float x = 0.2f + 0.6f * static_cast<float>(pen.stepsTaken() % 500) / 500.0f;
        const auto packet =
            iPad->nextPacket(framing::SpikePacket::Kind::hover, x, 0.5f, 0, 0.1f, -0.1f).encode();
        pen.beforeSample();
        const uint32_t before = sink->posted.count();
        std::atomic<uint64_t> sentAt{0};
        wire.at.store(0, std::memory_order_relaxed);
        wire.armed.store(true, std::memory_order_relaxed);
        daemonQueue.post([&] {
            sentAt.store(daemonQueue.now(), std::memory_order_release);
            (void)iPad->send(packet);
        });
        const uint64_t postedAt = *sink->posted.await(before, sentAt);
        const uint64_t wireAt = wire.at.load(std::memory_order_relaxed);
        if (wireAt < sentAt.load() || wireAt > postedAt) {  // no write of the iPad's in between
            pen.unstamped();
            state.SetIterationTime(static_cast<double>(postedAt - sentAt.load()) / 1e9);
            continue;
        }
        const double seconds = static_cast<double>(postedAt - wireAt) / 1e9;
        pen.keep(seconds, static_cast<double>(postedAt - sentAt.load()) / 1e9);
        if (const uint64_t readAt = wire.readAt.load(std::memory_order_relaxed);
            wireAt <= readAt && readAt <= postedAt) {
            pen.keepSplit(0, static_cast<double>(readAt - wireAt) / 1e9);
            pen.keepSplit(1, static_cast<double>(postedAt - readAt) / 1e9);
        }
        state.SetIterationTime(seconds);
    }
    wire.sender.store(std::thread::id{});
    wire.receiver.store(std::thread::id{});
    const int busyLoops = busy ? busy->loops() : 0;
    busy.reset();
    reportDesktop(state, desktop, busyLoops, grant ? &*grant : nullptr);
    pen.report(state, desktop,
               grant && grant->kind == platform::ThreadPriorityGrant::Kind::realtime);
    countedThread.store(std::thread::id{});
    queue.runSync([&] {
        receiver->shutdown();
        receiver.reset();
    });
    daemonQueue.runSync([&] {
        iPad.reset();
        daemon.reset();
    });
}

// The same 38 bytes (a length prefix and a pen packet) written to one end of a Unix socket pair,
// echoed by a thread blocked on the other end, and read back.
void RawUnixSocketRoundTrip(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::thread echo([fd = fds[1]] {
        uint8_t buffer[cableFrameBytes];
        for (;;) {
            std::size_t have = 0;
            while (have < sizeof buffer) {
                const ssize_t n = read(fd, buffer + have, sizeof buffer - have);
                if (n <= 0) return;
                have += static_cast<std::size_t>(n);
            }
            if (write(fd, buffer, sizeof buffer) != static_cast<ssize_t>(sizeof buffer)) return;
        }
    });
    const DesktopCase desktop = DesktopCase::of(state);
    auto busy = desktop.busy ? std::make_unique<BusyDesktop>() : nullptr;
    uint8_t frame[cableFrameBytes] = {0, cableFrameBytes - 2};
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (write(fds[0], frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) break;
        std::size_t have = 0;
        while (have < sizeof frame) {
            const ssize_t n = read(fds[0], frame + have, sizeof frame - have);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    const int busyLoops = busy ? busy->loops() : 0;
    busy.reset();
    reportDesktop(state, desktop, busyLoops, nullptr);
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
    if (!latencies.empty()) {
        state.counters["p50_us"] = percentile(latencies, 0.50) * 1e6;
        state.counters["p99_us"] = percentile(latencies, 0.99) * 1e6;
    }
}

}  // namespace

// At the Pencil's 240 Hz, its floor paced alike: samples far apart, as a pen drawing steadily
// sends them, so that each finds the receiver's thread asleep. The headline figures.
BENCHMARK(CablePenFrameToPostedEvent)
    ->ArgNames({"busy", "realtime", "hz"})
    ->Args({0, 0, 240})
    ->Args({0, 1, 240})
    ->Args({1, 0, 240})
    ->Args({1, 1, 240})
    ->UseManualTime()
    ->Iterations(pacedSamples)
    ->Unit(benchmark::kMicrosecond);
// Back to back: each sample as soon as the last was posted, the floor in slices between them.
BENCHMARK(CablePenFrameToPostedEvent)
    ->ArgNames({"busy", "realtime", "hz"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RawUnixSocketRoundTrip)
    ->ArgNames({"busy", "realtime"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
