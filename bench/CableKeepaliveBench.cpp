// The cable's keepalive while Display mode streams and the pen draws: the real `vellox` program on
// a private 1080p Xvfb, on the cable through the usbmuxd double, with the simulated iPad linked.
// The computer must write a keepalive to an idle link at least every 250 ms; its tick looks every
// 50 ms, so a gap between two keepalives belongs between 250 and 300 ms, and an iPad whose link
// stays silent too long drops it. The gaps are taken where the iPad's app reads the keepalives (the
// double's queue thread, raised as the iPad is another machine that the computer's load does not
// slow).
//
// First the link at rest (linked, no Display mode, no pen) for KEEPALIVE_BENCH_REST_SECONDS (20 by
// default): its largest gap is what the rest is held against (at_rest_max_gap_ms). Then Display
// mode shows the main screen at 1080p60 (a band on it moves every frame, so every frame is encoded
// and sent on the cable's video channel) and the pen draws a stroke every half second, one at the
// Pencil's 240 Hz and the next sent all at once, for KEEPALIVE_BENCH_SECONDS (60 by default): its
// largest gap (max_gap_ms), its 99th percentile, and how many gaps went over 300 ms. Goal: at
// most 300 ms. Beside them, the floor: the largest gap between the wakes of a thread of this
// benchmark raised as the program's receiver is and sleeping 250 ms at a time over the same window
// (floor_max_gap_ms; rest_timer_max_gap_ms at rest), what the machine's own load allows any
// timer. The label says what priorities the program's threads got.
#include <benchmark/benchmark.h>

#include "DisplayCore/VideoChannel.h"
#include "Platform/Clock.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "TestSupport/CableVideoReceiver.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/NoPictureDecoder.h"
#include "TestSupport/SimulatedIPad.h"
#include "TestSupport/XvfbServer.h"
#include "bench/support/ScreenMarker.h"
#include "bench/support/VelloxProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace vellox;
using namespace std::chrono_literals;

namespace {

constexpr display::PixelSize size{1920, 1080};
constexpr int rate = 60;
constexpr uint64_t windowNanos = 300'000'000;
constexpr double goalMs = 300;
constexpr uint64_t strokeGapNanos = 500'000'000;
constexpr uint64_t penGapNanos = 1'000'000'000 / 240;
constexpr int strokeContacts = 48;

std::chrono::seconds seconds(const char* variable, int otherwise) {
    const char* text = std::getenv(variable);
    return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : otherwise);
}

platform::MonotonicClock monotonic;

// When each keepalive reached the iPad's app, noted on the double's queue.
class Arrivals {
public:
    void note() {
        std::lock_guard lock(mutex);
        at.push_back(monotonic.now());
    }
    // The gaps between the keepalives since the last call, in nanoseconds.
    std::vector<uint64_t> take() {
        std::lock_guard lock(mutex);
        std::vector<uint64_t> gaps;
        for (std::size_t i = 1; i < at.size(); ++i)
            gaps.push_back(at[i] - at[i - 1]);
        at.clear();
        return gaps;
    }

private:
    std::mutex mutex;
    std::vector<uint64_t> at;
};

// What the machine itself allows a program's timer: a thread of this benchmark raised as the
// program raises its receiver's thread, waking every 250 ms as the keepalive does; a gap between
// two of its wakes is the best the keepalive's could be at that moment.
class TimerFloor {
public:
    TimerFloor()
        : thread([this] {
              platform::RealtimeKitThreadPriority priority({});
              (void)priority.raiseCurrentThread(platform::ThreadRole::penRoad);
              uint64_t next = monotonic.now();
              uint64_t last = next;
              while (!stopping.load()) {
                  next += keepaliveNanos;
                  std::this_thread::sleep_until(
                      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)));
                  const uint64_t now = monotonic.now();
                  std::lock_guard lock(mutex);
                  gaps.push_back(now - last);
                  last = now;
              }
          }) {}
    ~TimerFloor() {
        stopping = true;
        thread.join();
    }
    TimerFloor(const TimerFloor&) = delete;
    TimerFloor& operator=(const TimerFloor&) = delete;

    // The gaps between its wakes since the last call.
    std::vector<uint64_t> take() {
        std::lock_guard lock(mutex);
        return std::exchange(gaps, {});
    }

private:
    static constexpr uint64_t keepaliveNanos = 250'000'000;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<uint64_t> gaps;
    std::thread thread;
};

void CableKeepaliveWhileStreaming(benchmark::State& state) {
    std::string why;
    auto server = testsupport::XvfbServer::start(why, static_cast<int>(size.width),
                                                 static_cast<int>(size.height));
    if (!server) {
        state.SkipWithError(("no Xvfb: " + why).c_str());
        return;
    }
    for (auto _ : state) {
        // The iPad's app: the double and the iPad on one queue, raised; the video reader on
        // another, at normal priority.
        platform::AsioSerialQueue queue("keepalive.ipad");
        platform::AsioSerialQueue videoQueue("keepalive.video");
        queue.runSync([] {
            platform::RealtimeKitThreadPriority priority({});
            (void)priority.raiseCurrentThread(platform::ThreadRole::penRoad);
        });
        Arrivals keepalives;
        TimerFloor timerFloor;
        std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
        std::unique_ptr<ipadsim::SimulatedIPad> iPad;
        std::unique_ptr<ipadsim::CableVideoReceiver> video;
        videoQueue.runSync([&] {
            video = std::make_unique<ipadsim::CableVideoReceiver>(
                videoQueue, ipadsim::NoPictureDecoder::maker());
        });
        std::atomic<int64_t> frames{0};
        queue.runSync([&] {
            usbmuxd = std::make_unique<usb::FakeUsbmuxd>(queue);
            iPad = std::make_unique<ipadsim::SimulatedIPad>(
                queue, *usbmuxd, ipadsim::SimulatedIPad::Options{.label = "Bench iPad"});
            usbmuxd->onKeepalive = [&](int64_t) { keepalives.note(); };
            usbmuxd->otherAppPorts[display::VideoChannel::port] = [&](int64_t, int fd) {
                videoQueue.post([&, fd] { video->connected(fd); });
            };
        });
        // Empty once measured, else what failed.
        const auto measure = [&]() -> std::string {
            std::optional<link::PeerFingerprint> fingerprint;
            queue.runSync([&] { fingerprint = iPad->fingerprint(); });
            bench::VelloxProcess program(server->displayName(), *fingerprint,
                                         bench::VelloxProcess::Route::cable, usbmuxd->socketPath());
            queue.runSync([&] {
                iPad->trustMac(*program.mac, program.name);
                iPad->plugIn();
            });
            if (!bench::waitFor(
                    [&] { return bench::onQueue(queue, [&] { return iPad->isEstablished(); }); },
                    20s))
                return "the simulated iPad did not link on the cable";

            // At rest.
            std::this_thread::sleep_for(1s);
            (void)keepalives.take();
            (void)timerFloor.take();
            std::this_thread::sleep_for(seconds("KEEPALIVE_BENCH_REST_SECONDS", 20));
            const auto rest = keepalives.take();
            const auto restFloor = timerFloor.take();

            // Display mode on, the screen moving, then the pen drawing.
            bench::ScreenMarker marker(server->displayName(), bench::MarkerPlace{}, rate);
            std::optional<ipadsim::CableDisplayRequest> request;
            queue.runSync([&] {
                if (const auto key = iPad->videoKey())
                    request = ipadsim::CableDisplayRequest::start(
                        *key, display::DisplaySource::mainDisplay(), size);
            });
            if (request) {
                videoQueue.runSync([&] {
                    video->expect(request->security);
                    video->onFrame = [&](const display::AssembledFrame&) { ++frames; };
                });
            }
            if (!request || !bench::onQueue(queue, [&] { return iPad->send(request->payload); }) ||
                !bench::waitFor([&] { return frames.load() > 30; }, 20s))
                return "no video on the cable's video port";
            (void)keepalives.take();
            (void)timerFloor.take();
            const int64_t framesBefore = frames.load();
            const uint64_t from = monotonic.now();
            const uint64_t until =
                from +
                static_cast<uint64_t>(
                    std::chrono::nanoseconds(seconds("KEEPALIVE_BENCH_SECONDS", 60)).count());
            using Kind = framing::SpikePacket::Kind;
            int strokes = 0;
            for (uint64_t stroke = from; stroke < until; stroke += strokeGapNanos, ++strokes) {
                std::this_thread::sleep_until(
                    std::chrono::steady_clock::time_point(std::chrono::nanoseconds(stroke)));
                const float y = 0.2f + 0.6f * static_cast<float>(strokes % 10) / 10.0f;
                if (strokes % 2 == 1) {
                    queue.post([&, y] { (void)iPad->stroke(0.2f, y, 0.8f, y, strokeContacts); });
                    continue;
                }
                // At the Pencil's pace: hover, contacts along the line, lift, hover, away.
                uint64_t at = stroke;
                const auto one = [&](Kind kind, float x, float pressure) {
                    std::this_thread::sleep_until(
                        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)));
                    at += penGapNanos;
                    queue.post([&, kind, x, y, pressure] {
                        (void)iPad->pen(kind, x, y, pressure, 0.1f, -0.1f);
                    });
                };
                one(Kind::hover, 0.2f, 0);
                for (int i = 0; i < strokeContacts; ++i)
                    one(Kind::contact, 0.2f + 0.6f * static_cast<float>(i) / strokeContacts, 0.5f);
                one(Kind::lift, 0.8f, 0);
                one(Kind::hover, 0.8f, 0);
                one(Kind::exitProximity, 0.8f, 0);
            }
            const double drawn = static_cast<double>(monotonic.now() - from) / 1e9;
            const auto streaming = keepalives.take();
            const auto streamingFloor = timerFloor.take();
            const int64_t shown = frames.load() - framesBefore;

            const auto over = std::count_if(streaming.begin(), streaming.end(),
                                            [](uint64_t gap) { return gap > windowNanos; });
            state.counters["max_gap_ms"] = bench::percentileMs(streaming, 100);
            state.counters["p99_gap_ms"] = bench::percentileMs(streaming, 99);
            state.counters["p50_gap_ms"] = bench::percentileMs(streaming, 50);
            state.counters["gaps"] = static_cast<double>(streaming.size());
            state.counters["gaps_over_300_ms"] = static_cast<double>(over);
            state.counters["at_rest_max_gap_ms"] = bench::percentileMs(rest, 100);
            state.counters["at_rest_p99_gap_ms"] = bench::percentileMs(rest, 99);
            state.counters["floor_max_gap_ms"] = bench::percentileMs(streamingFloor, 100);
            state.counters["rest_timer_max_gap_ms"] = bench::percentileMs(restFloor, 100);
            state.counters["goal_max_gap_ms"] = goalMs;
            state.counters["video_fps"] = static_cast<double>(shown) / drawn;
            state.counters["strokes"] = strokes;
            state.SetIterationTime(drawn);
            state.SetLabel(program.priorities());

            videoQueue.runSync([&] {
                video->onFrame = nullptr;
                video->stop();
            });
            queue.runSync([&] { iPad->unplug(); });
            return {};
        };
        if (const std::string failed = measure(); !failed.empty())
            state.SkipWithError(failed.c_str());
        videoQueue.runSync([&] { video.reset(); });
        queue.runSync([&] {
            iPad.reset();
            usbmuxd.reset();
        });
    }
}

}  // namespace

BENCHMARK(CableKeepaliveWhileStreaming)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
