// Drawing on Wi-Fi while Display mode streams to the same iPad over the same link: the pen at the
// Pencil's 240 Hz, as in bench/WifiReceiverBench.cpp (the whole receiver with its QUIC link
// server, the iPad's link client, the recording sink; bench/WifiPenRig.h), beside the real
// streamer on a stream of that link, encoding a moving test pattern at 1080p60 with the program's
// encoder and adaptive quality for Wi-Fi. The iPad's side of the video is the simulated iPad's
// reader of the shared stream (its hello, reports and pings go back on it), with a decoder that
// decodes nothing: on the desk that is another machine's work.
//
// One run alternates windows of 2 s with and without streaming: the pattern is switched on (the
// streamer captures, encodes and sends 60 frames a second) and off (no frames come, the session
// stays up), so both kinds of window see the same moments of the machine's load. The first
// quarter second of each window is driven but not counted, while the encoder drains or warms.
// Reported: the pen's p99 while streaming (p99_us) against its p99 without streaming in the same
// run (without_streaming_p99_us) with the ratio, and the pen's one-way floor (one datagram half a
// period after each pen sample, as in the pen benches) in the streaming windows (floor_p99_us)
// and the others (floor_without_streaming_p99_us). Goal at real-time priority: streaming ÷ not
// streaming at most 1.5.
//
// The real-time case raises the pen's road as the program does and lets the encoder raise its own
// threads as it does in the program (RealtimeKit for both: real-time for the pen's road, a nice
// level for the encoder's threads); the normal case leaves every thread at normal priority.

#include <benchmark/benchmark.h>

#include "bench/PenCase.h"
#include "bench/WifiPenRig.h"

#include "DisplayCapture/SyntheticSource.h"
#include "DisplayCore/VideoSecurity.h"
#include "DisplayStream/DisplayStreamer.h"
#include "DisplayStream/QuicVideoStreamConnection.h"
#include "DisplayStream/SharedVideoStream.h"
#include "DisplayStream/StreamerOptions.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "TestSupport/EncoderTestQueues.h"
#include "TestSupport/NoPictureDecoder.h"
#include "TestSupport/WifiVideoReceiver.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

using namespace vellox;
using namespace vellox::roadbench;

namespace {

constexpr display::PixelSize size{1920, 1080};
constexpr int64_t windowSamples = 480;  // 2 s
constexpr int64_t settleSamples = 60;   // 0.25 s
constexpr int64_t windows = 20;
constexpr int64_t runSamples = windowSamples * windows;
constexpr double goalRatio = 1.5;

// The moving test pattern while switched on, nothing while off: the pattern's source is started
// when streaming is switched on and stopped when it is switched off. Lives on the streamer's
// queue, as a source does; the switch is thrown there too.
class SwitchedPattern final : public display::FrameSource {
public:
    // Where the bench finds the pattern the streamer made, on the streamer's queue.
    struct Handle {
        SwitchedPattern* pattern = nullptr;
    };

    explicit SwitchedPattern(std::shared_ptr<Handle> handle) : handle(std::move(handle)) {
        this->handle->pattern = this;
    }
    ~SwitchedPattern() override {
        if (handle->pattern == this) handle->pattern = nullptr;
    }

    display::PixelSize outputSize() const override { return size; }
    void start(platform::SerialQueue& on, FrameHandler frames, StopHandler) override {
        queue = &on;
        onFrame = std::move(frames);
        set(true);
    }
    void stop() override { set(false); }

    void set(bool on) {
        if (on == (pattern != nullptr) || !queue) return;
        if (!on) {
            pattern->stop();
            pattern.reset();
            return;
        }
        pattern = std::make_unique<display::SyntheticSource>(size);
        pattern->start(*queue, onFrame, [](display::SourceStop) {});
    }

private:
    std::shared_ptr<Handle> handle;
    platform::SerialQueue* queue = nullptr;
    FrameHandler onFrame;
    std::unique_ptr<display::SyntheticSource> pattern;
};

// Display mode's session on the rig's link: the iPad's reader of the stream the computer opens
// (it says hello on it), the stream shared as the program shares it, and the streamer on it with
// the switched pattern; streaming once made. Everything is stopped when it goes.
class StreamingSession {
public:
    explicit StreamingSession(WifiPenRig& rig) : rig(rig) {
        const auto security = display::VideoSecurity::wifi(display::VideoProofs::random());
        rig.clientQueue.runSync([&] {
            rig.client->onInboundStream = [this,
                                           security](std::shared_ptr<platform::QuicStream> stream) {
                reader = ipadsim::WifiVideoReceiver::make(this->rig.clientQueue, std::move(stream),
                                                          ipadsim::NoPictureDecoder::maker());
                reader->onFrame = [this](const display::AssembledFrame&) { ++framesReceived; };
                reader->begin(1, security);
            };
        });
        rig.queue.runSync([&] {
            const auto peers = rig.receiver->linkServer()->establishedPeers();
            if (peers.empty()) return;
            auto stream = rig.receiver->openVideoStream(
                receiver::DisplayEndpoint{receiver::ReceiverEndpoint::wifi(peers.front())});
            if (!stream) return;
            shared = display::SharedVideoStream::make(
                std::make_unique<display::QuicVideoStreamConnection>(stream, rig.queue),
                videoStreamQueue);
        });
        if (!shared) return;
        display::StreamerOptions options(
            display::FrameSourceKind{display::FrameSourceKind::Injected{
                "test pattern",
                [handle = handle] { return std::make_unique<SwitchedPattern>(handle); }}},
            display::VideoCodecKind::h264, std::nullopt,
            [shared = shared] {
                return display::ConnectedVideoSocket(shared, display::VideoRoute::wifi, "Wi-Fi");
            },
            false, display::testEncoderQueues(), [] { return true; });
        options.security = security;
        options.sharedStream = true;
        options.sizeLimit = size;
        options.adaptiveBitrate = display::DisplayRoutePreset::Route::wifi;
        streamer = display::DisplayStreamer::make(
            streamerQueue, std::move(options), [this](const display::StreamerEvent& event) {
                if (const auto* stats = std::get_if<display::StreamerEvent::Stats>(&event.value))
                    encoded += stats->stats.encoded;
                if (std::holds_alternative<display::StreamerEvent::Streaming>(event.value))
                    streaming = true;
            });
        streamer->start();
        for (int i = 0; i < 1000 && !streaming.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    ~StreamingSession() {
        if (streamer) {
            std::atomic<bool> stopped{false};
            streamer->stop([&] { stopped = true; });
            for (int i = 0; i < 500 && !stopped.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        rig.clientQueue.runSync([&] {
            rig.client->onInboundStream = nullptr;
            if (reader) reader->stop();
            reader.reset();
        });
    }

    StreamingSession(const StreamingSession&) = delete;
    StreamingSession& operator=(const StreamingSession&) = delete;

    bool isStreaming() const { return streaming.load(); }
    void set(bool on) {
        streamerQueue.runSync([&] {
            if (handle->pattern) handle->pattern->set(on);
        });
    }

    // Frames the streamer encoded, and the iPad took whole.
    std::atomic<int64_t> encoded{0};
    std::atomic<int64_t> framesReceived{0};

private:
    WifiPenRig& rig;
    std::shared_ptr<ipadsim::WifiVideoReceiver> reader;  // on the client's queue
    platform::AsioSerialQueue streamerQueue{"vellox.display.streamer"};
    platform::AsioSerialQueue videoStreamQueue{"vellox.display.video"};
    std::shared_ptr<display::SharedVideoStream> shared;
    std::shared_ptr<SwitchedPattern::Handle> handle = std::make_shared<SwitchedPattern::Handle>();
    std::atomic<bool> streaming{false};
    std::shared_ptr<display::DisplayStreamer> streamer;
};

// The pen's and the floor's delays of one kind of window.
struct Kept {
    std::vector<double> pen;
    std::vector<double> floor;
};

// The real-time case raises the encoder's threads as the program does; the normal case leaves
// them as they start.
class EncoderPriority {
public:
    explicit EncoderPriority(bool raised) : raised(raised) {
        if (raised)
            platform::installThreadPriority(
                std::make_shared<platform::RealtimeKitThreadPriority>([](const std::string&) {}));
    }
    ~EncoderPriority() {
        if (raised) platform::installThreadPriority(nullptr);
    }
    EncoderPriority(const EncoderPriority&) = delete;
    EncoderPriority& operator=(const EncoderPriority&) = delete;

private:
    bool raised;
};

void PenWhileDisplayStreams(benchmark::State& state) {
    const bool realtime = state.range(0) != 0;
    WifiPenRig rig(false);
    if (const auto failed = rig.link()) {
        state.SkipWithError(failed->c_str());
        return;
    }
    std::optional<platform::ThreadPriorityGrant> grant;
    if (realtime) {
        grant = raisePenRoad(rig.queue);
        raiseOtherMachine(rig.clientQueue);
    }
    EncoderPriority encoderPriority(realtime);
    StreamingSession display(rig);
    if (!display.isStreaming()) {
        state.SkipWithError("the streamer never streamed to the iPad");
        return;
    }

    display.set(false);  // the first window does not stream
    rig.markRoadEnds();
    OneWayFloor floor(FloorRoute::udp, penDatagramSize, realtime);
    pinCurrentThread(RoadEnd::sending);
    Kept with, without;
    int64_t step = 0;
    int64_t lost = 0;
    uint64_t streamingNanos = 0;
    uint64_t windowStart = monotonicNow();
    uint64_t nextSample = monotonicNow();
    for (auto _ : state) {
        const int64_t inWindow = step % windowSamples;
        // Odd windows stream.
        const bool streams = (step / windowSamples) % 2 == 1;
        if (inWindow == 0 && step > 0) {
            const uint64_t now = monotonicNow();
            if (!streams) streamingNanos += now - windowStart;
            windowStart = now;
            display.set(streams);
        }
        if (step > 0) {
            sleepUntil(nextSample + penGapNanos / 2);
            const auto before = floor.delays().size();
            floor.sampleOnce();
            if (floor.delays().size() > before && (step - 1) % windowSamples >= settleSamples) {
                Kept& into = ((step - 1) / windowSamples) % 2 == 1 ? with : without;
                into.floor.push_back(floor.delays().back());
            }
        }
        nextSample += penGapNanos;
        sleepUntil(nextSample);
        ++step;
        const WifiSample sample = rig.send(step);
        if (sample.refused) {
            state.SkipWithError("the client refused a pen sample");
            break;
        }
        if (!sample.postedAt) {
            ++lost;
            state.SetIterationTime(static_cast<double>(lostAfterNanos) / 1e9);
            continue;
        }
        const uint64_t from = sample.stamped() ? sample.wireAt : sample.sentAt;
        const double seconds = static_cast<double>(*sample.postedAt - from) / 1e9;
        state.SetIterationTime(seconds);
        if (sample.stamped() && inWindow >= settleSamples)
            (streams ? with : without).pen.push_back(seconds);
    }
    if ((step - 1) / windowSamples % 2 == 1) streamingNanos += monotonicNow() - windowStart;
    pinCurrentThread(RoadEnd::anywhere);

    reportDesktop(state, DesktopCase{false, realtime}, 0, grant ? &*grant : nullptr);
    if (with.pen.empty() || without.pen.empty()) return;
    const double p99 = percentile(with.pen, 0.99);
    const double withoutP99 = percentile(without.pen, 0.99);
    state.counters["p50_us"] = percentile(with.pen, 0.50) * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["without_streaming_p50_us"] = percentile(without.pen, 0.50) * 1e6;
    state.counters["without_streaming_p99_us"] = withoutP99 * 1e6;
    state.counters["p99_over_without_streaming"] = p99 / withoutP99;
    if (realtime) state.counters["goal_p99_over_without_streaming"] = goalRatio;
    if (!with.floor.empty() && !without.floor.empty()) {
        state.counters["floor_p99_us"] = percentile(with.floor, 0.99) * 1e6;
        state.counters["floor_without_streaming_p99_us"] = percentile(without.floor, 0.99) * 1e6;
    }
    state.counters["lost"] = static_cast<double>(lost);
    const double streamingSeconds = static_cast<double>(streamingNanos) / 1e9;
    if (streamingSeconds > 0) {
        state.counters["encoded_fps_streaming"] =
            static_cast<double>(display.encoded.load()) / streamingSeconds;
        state.counters["received_fps_streaming"] =
            static_cast<double>(display.framesReceived.load()) / streamingSeconds;
    }
}

}  // namespace

BENCHMARK(PenWhileDisplayStreams)
    ->ArgNames({"realtime"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(runSamples)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
