// Capture to encoded frames at 1080p60 with x264 on a private Xvfb whose picture moves every
// frame, against FFmpeg's own X11 grab into libx264 with the same preset, tune, size and rate on
// the same server and content. Reports frames per second of each, the ratio, the CPU time per
// encoded frame of each (ours: this process less the picture mover; FFmpeg's: the child's) and
// their ratio, and per-frame latency (p50/p95) from capture to encoded and of its stages: grab
// and conversion to the stream's queue, the wait there, and the encode. Goals: capture to
// encoded p95 at most 8 ms, CPU per frame at most 0.8 of FFmpeg's (the ratios need both cases in
// one run: ours runs first).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "DisplayCapture/ScreenCapture.h"
#include "DisplayCapture/XcbDesktop.h"
#include "DisplayCodec/FfmpegVideoEncoder.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCodec/TestCard.h"
#include "Platform/Clock.h"
#include "Platform/ThreadPriority.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "TestSupport/TestDesktop.h"
#include "TestSupport/XvfbServer.h"

using namespace vellox::display;
using namespace std::chrono_literals;

namespace {

constexpr PixelSize size{1920, 1080};
constexpr int rate = 60;
constexpr auto runLength = 10s;
constexpr int64_t bitRate = 20'000'000;

vellox::platform::MonotonicClock monotonic;

// Started on first use and stopped when the program exits.
vellox::testsupport::XvfbServer* server() {
    static const std::unique_ptr<vellox::testsupport::XvfbServer> started = [] {
        std::string why;
        auto made = vellox::testsupport::XvfbServer::start(why, static_cast<int>(size.width),
                                                           static_cast<int>(size.height));
        if (!made) std::fprintf(stderr, "no Xvfb: %s\n", why.c_str());
        return made;
    }();
    return started.get();
}

// Scrolls the test card through the middle third of the screen at the frame rate, on its own
// connection and thread, while a run lasts.
class Mover {
public:
    explicit Mover(const std::string& display) : desktop(display) {
        TestCard card(size);
        desktop.put(desktop.root(), *card.render());
        for (int i = 0; i < 24; ++i) {
            card.scroll = i * 3;
            card.typed = std::string(static_cast<std::size_t>(i + 1), 'x');
            frames.push_back(*card.render());
        }
        thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            PixelBuffer band = *PixelBuffer::make(PixelFormat::bgra, {size.width, 360});
            for (std::size_t i = 0; !stop.load(); ++i) {
                const PixelBuffer& frame = frames[i % frames.size()];
                for (int row = 0; row < 360; ++row)
                    std::copy_n(frame.row(0, 360 + row), size.width * 4, band.row(0, row));
                desktop.put(desktop.root(), band, 0, 360);
                next += std::chrono::microseconds(1'000'000 / rate);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Mover() {
        stop = true;
        thread.join();
    }

    // The CPU seconds the mover's thread has used so far.
    double cpu() {
        clockid_t clock{};
        timespec used{};
        if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &used) != 0)
            return 0;
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }

private:
    testing::TestDesktop desktop;
    std::vector<PixelBuffer> frames;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// User and system CPU seconds of this process (RUSAGE_SELF) or of its waited-for children.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
};

Percentiles millis(std::vector<uint64_t> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return {static_cast<double>(values[n / 2]) / 1e6,
            static_cast<double>(values[std::min(n * 95 / 100, n - 1)]) / 1e6};
}

double ourFramesPerSecond = 0;
double ourCpuPerFrame = 0;

// Argument 1: the capture and encode threads ask for the priority the program has them ask for in
// Display mode (a raised nice level: RealtimeKit's, else setpriority where this process may; the
// counter keeps its name "realtime"); 0: they don't.
void captureEncode1080p60(benchmark::State& state) {
    if (server() == nullptr) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const bool realtime = state.range(0) == 1;
    if (realtime) {
        vellox::platform::installThreadPriority(
            std::make_shared<vellox::platform::RealtimeKitThreadPriority>(
                [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }));
    }
    for (auto _ : state) {
        Mover mover(server()->displayName());
        vellox::platform::AsioSerialQueue queue("com.merrowfeld.vellox.display.sender");
        std::mutex lock;
        std::vector<uint64_t> whole, toQueue, waited, encoding;
        std::atomic<int> inFlight{0};
        int64_t encoded = 0, skippedBusy = 0, unchanged = 0;
        EncoderSettings settings = EncoderSettings::make(VideoCodecKind::h264, size, rate);
        settings.averageBitRate = bitRate;
        auto encoder = FfmpegVideoEncoder::make(settings, [&](EncodeResult result) {
            inFlight.fetch_sub(1);
            auto* frame = std::get_if<EncodedFrame>(&result);
            if (frame == nullptr) return;
            std::lock_guard guard(lock);
            ++encoded;
            whole.push_back(frame->encodeEnd - frame->captureTime);
            waited.push_back(frame->encodeStart - frame->captureTime);
            encoding.push_back(frame->encodeEnd - frame->encodeStart);
        });
        ScreenCapture capture(
            ShareTarget::main(), CaptureScale::native, std::nullopt, DisplayCrop::full(),
            ChromaFormat::yuv420, [] { return true; }, nullptr, server()->displayName());
        // As the streamer does: unchanged frames are skipped, and so is a frame while two encodes
        // are in flight.
        capture.start(
            queue,
            [&](CapturedFrame frame) {
                const uint64_t now = monotonic.now();
                std::lock_guard guard(lock);
                if (!frame.changed) {
                    ++unchanged;
                    return;
                }
                toQueue.push_back(now - frame.captureTime);
                if (inFlight.load() > 1) {
                    ++skippedBusy;
                    return;
                }
                inFlight.fetch_add(1);
                encoder->encode(frame.image, frame.captureTime, false);
            },
            [](SourceStop) {});
        const auto started = std::chrono::steady_clock::now();
        const double cpuBefore = cpuSeconds(RUSAGE_SELF), moverBefore = mover.cpu();
        std::this_thread::sleep_for(runLength);
        capture.stop();
        encoder.reset();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double moverCpu = mover.cpu() - moverBefore;
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - moverCpu;
        std::lock_guard guard(lock);
        const double framesPerSecond = static_cast<double>(encoded) / seconds;
        const double cpuPerFrame = encoded > 0 ? cpu / static_cast<double>(encoded) : 0;
        // FFmpeg's run is compared with ours at the scheduler's normal priority, as it runs.
        if (!realtime) {
            ourFramesPerSecond = framesPerSecond;
            ourCpuPerFrame = cpuPerFrame;
        }
        state.counters["realtime"] = realtime ? 1 : 0;
        state.counters["cpu_ms_per_frame"] = cpuPerFrame * 1e3;
        state.counters["mover_cpu_ms"] = moverCpu * 1e3;
        const Percentiles w = millis(whole), q = millis(toQueue), s = millis(waited),
                          e = millis(encoding);
        state.counters["fps"] = framesPerSecond;
        state.counters["captured_to_encoded_p50_ms"] = w.p50;
        state.counters["captured_to_encoded_p95_ms"] = w.p95;
        state.counters["grab_convert_p50_ms"] = q.p50;
        state.counters["grab_convert_p95_ms"] = q.p95;
        state.counters["to_encoder_p50_ms"] = s.p50;
        state.counters["to_encoder_p95_ms"] = s.p95;
        state.counters["encode_p50_ms"] = e.p50;
        state.counters["encode_p95_ms"] = e.p95;
        // Frames that showed nothing new are handed on unencoded by design; FFmpeg encodes them.
        state.counters["handled_fps"] = static_cast<double>(encoded + unchanged) / seconds;
        state.counters["skipped_busy"] = static_cast<double>(skippedBusy);
        state.counters["unchanged"] = static_cast<double>(unchanged);
    }
    if (realtime) vellox::platform::installThreadPriority(nullptr);
}
BENCHMARK(captureEncode1080p60)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Where the grab's time goes: the same steps the capture thread takes for one changed frame of
// the whole screen, each timed on its own at the frame rate while the picture moves: the
// shared-memory image request with the pointer's picture asked ahead of it (the X server's copy
// and the one round trip), the pointer's picture taken and drawn in, and the conversion to NV12.
void grabStages1080p60(benchmark::State& state) {
    if (server() == nullptr) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        Mover mover(server()->displayName());
        std::string why;
        auto x = xcb::Connection::open(server()->displayName(), why);
        if (!x) {
            state.SkipWithError(why.c_str());
            return;
        }
        xcb::ImageGrabber grabber(*x, size);
        auto converter = PixelConverter::make();
        PixelBuffer out = *PixelBuffer::make(PixelFormat::nv12, size);
        std::vector<uint64_t> image, pointer, convert, whole;
        const auto end = std::chrono::steady_clock::now() + runLength / 2;
        auto next = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            const uint64_t t0 = monotonic.now();
            const xcb::CursorRequest asked = xcb::requestCursor(*x);
            uint8_t* pixels = grabber.grab(x->root(), 0, 0, static_cast<int>(size.width),
                                           static_cast<int>(size.height));
            const uint64_t t1 = monotonic.now();
            const std::optional<xcb::CursorImage> cursor = xcb::cursor(*x, asked);
            if (pixels == nullptr) {
                state.SkipWithError("the grab failed");
                return;
            }
            if (cursor) xcb::drawCursor(pixels, size.width * 4, size, 0, 0, *cursor);
            const uint64_t t2 = monotonic.now();
            converter->convertBgrx(pixels, size.width * 4, size, out);
            const uint64_t t3 = monotonic.now();
            image.push_back(t1 - t0);
            pointer.push_back(t2 - t1);
            convert.push_back(t3 - t2);
            whole.push_back(t3 - t0);
            next += std::chrono::microseconds(1'000'000 / rate);
            std::this_thread::sleep_until(next);
        }
        const Percentiles i = millis(image), p = millis(pointer), c = millis(convert),
                          w = millis(whole);
        state.counters["shm_image_p50_ms"] = i.p50;
        state.counters["shm_image_p95_ms"] = i.p95;
        state.counters["pointer_p50_ms"] = p.p50;
        state.counters["pointer_p95_ms"] = p.p95;
        state.counters["convert_p50_ms"] = c.p50;
        state.counters["convert_p95_ms"] = c.p95;
        state.counters["grab_convert_p50_ms"] = w.p50;
        state.counters["grab_convert_p95_ms"] = w.p95;
        state.counters["shared_memory"] = grabber.sharedMemory() ? 1 : 0;
    }
}
BENCHMARK(grabStages1080p60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// FFmpeg's x11grab into libx264, ultrafast and zerolatency, the same size, rate and bit rate.
void ffmpegX11Grab1080p60(benchmark::State& state) {
    if (server() == nullptr || access("/usr/bin/ffmpeg", X_OK) != 0) {
        state.SkipWithError("ffmpeg or Xvfb missing");
        return;
    }
    for (auto _ : state) {
        Mover mover(server()->displayName());
        const std::string seconds = std::to_string(runLength.count());
        const std::string command =
            "ffmpeg -hide_banner -nostats -loglevel info -f x11grab -framerate " +
            std::to_string(rate) + " -video_size 1920x1080 -draw_mouse 1 -i " +
            server()->displayName() + " -t " + seconds +
            " -c:v libx264 -preset ultrafast -tune zerolatency -profile:v high -bf 0 -g 60"
            " -b:v 20M -maxrate 30M -bufsize 30M -pix_fmt nv12 -fps_mode passthrough -f null - "
            "2>&1";
        const auto started = std::chrono::steady_clock::now();
        const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        if (pipe != nullptr) pclose(pipe);
        // The shell waited for FFmpeg before pclose waited for the shell: both are counted.
        const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The last "frame=  N" of the run.
        std::smatch match;
        int64_t frames = 0;
        std::string rest = output;
        const std::regex counted("frame= *([0-9]+)");
        while (std::regex_search(rest, match, counted)) {
            frames = std::stoll(match[1]);
            rest = match.suffix();
        }
        const double fps = static_cast<double>(frames) / std::max(elapsed, runLength.count() * 1.0);
        state.counters["fps"] = fps;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["ours_over_ffmpeg"] = fps > 0 ? ourFramesPerSecond / fps : 0;
        const double cpuPerFrame = frames > 0 ? cpu / static_cast<double>(frames) : 0;
        state.counters["cpu_ms_per_frame"] = cpuPerFrame * 1e3;
        // Goal: at most 0.8.
        state.counters["cpu_ours_over_ffmpeg"] = cpuPerFrame > 0 ? ourCpuPerFrame / cpuPerFrame : 0;
    }
}
BENCHMARK(ffmpegX11Grab1080p60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
