// Glass to glass at 1080p60: two squares on a private Xvfb count flips made at known times while a
// band below them moves every frame; the delay is how long until a decoded picture on the
// simulated iPad shows the change. Ours runs the real `vellox` program (X11 capture, x264,
// sealing, and the Wi-Fi link's video stream or the cable's video port through the usbmuxd
// double) and the simulated iPad's video reader and FFmpeg decoder. FFmpeg's own chain runs in the
// same process: `ffmpeg` grabs the same screen with x11grab into libx264 with our encoder's preset,
// tune, size, rate and bit rate (at our encoder's nice level where this process may set it),
// and streams H.264 down a pipe to this process, read there on a thread of its own at that same
// nice level, where each whole access unit goes through the simulated iPad's own decoder, so
// that the two chains differ only on the Mac's side.
// FFmpeg's runs first; ours reports its p50 and p95 beside FFmpeg's
// (floor_*) and the ratios (*_over_floor), the priority its threads got, where the late flips' time
// went, whether key frames showed them and the stalls between a frame's send and its arrival.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCodec/NalUnits.h"
#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/FrameReassembler.h"
#include "DisplayCore/VideoChannel.h"
#include "Platform/Clock.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "TestSupport/CableVideoReceiver.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "TestSupport/XvfbServer.h"
#include "bench/support/ScreenMarker.h"
#include "bench/support/VelloxProcess.h"

using namespace vellox;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 60;
constexpr display::PixelSize size{1920, 1080};
// Long enough for about 150 flips, so that a p95 is not one of a run's few slowest flips.
constexpr auto runLength = 20s;
const bench::MarkerPlace place{};
// Flips this close to a run's end are left out: their pictures may come after it.
constexpr uint64_t settleNanos = 500'000'000;

platform::MonotonicClock monotonic;

// Started once, stopped when the program exits.
testsupport::XvfbServer* server() {
    static const std::unique_ptr<testsupport::XvfbServer> started = [] {
        std::string why;
        auto made = testsupport::XvfbServer::start(why, static_cast<int>(size.width),
                                                   static_cast<int>(size.height));
        if (!made) std::fprintf(stderr, "no Xvfb: %s\n", why.c_str());
        return made;
    }();
    return started.get();
}

struct Figures {
    double p50 = 0;
    double p95 = 0;
};
// FFmpeg's chain's, which runs first: the floor ours is held against.
Figures ffmpeg;

void report(benchmark::State& state, const std::vector<uint64_t>& delays, int64_t pictures) {
    state.counters["p50_ms"] = bench::percentileMs(delays, 50);
    state.counters["p95_ms"] = bench::percentileMs(delays, 95);
    state.counters["flips"] = static_cast<double>(delays.size());
    state.counters["fps"] =
        static_cast<double>(pictures) / std::chrono::duration<double>(runLength).count();
}

// One decoded picture of ours with what its frame carried: the key-frame flag, the encoded
// bytes and the Mac's instants (the simulated iPad shares the Mac's clock).
struct Picture {
    uint64_t decoded = 0;
    bool keyframe = false;
    std::size_t bytes = 0;
    uint64_t capture = 0, encodeEnd = 0, send = 0, received = 0;
};

// Where the late flips' time goes: a flip is late when its delay exceeds the run's p50 by 5 ms.
// Counts how many of them were shown by a key frame or by one of the three frames after one (which
// queue behind its bytes), the mean size of key and other frames, and the late flips' median
// stages: the wait for the next capture, capture to encoded, encoded to sent, sent to the whole
// frame received (the link's pacing), and received to decoded.
void explainLateFlips(benchmark::State& state, const std::vector<uint64_t>& delays,
                      const std::vector<std::size_t>& settledBy,
                      const std::vector<std::size_t>& seenToPicture,
                      const std::vector<Picture>& pictures) {
    double keyBytes = 0, otherBytes = 0;
    int64_t keys = 0, others = 0;
    for (const Picture& p : pictures) {
        (p.keyframe ? keyBytes : otherBytes) += static_cast<double>(p.bytes);
        ++(p.keyframe ? keys : others);
    }
    state.counters["key_frames"] = static_cast<double>(keys);
    // Frames whose bytes took longer than two frame intervals from send to whole arrival; and of
    // those, the ones the link held (link_stalls): counted from the later of the send and the
    // moment the simulated iPad's reader, which decodes on the same queue, was done with the
    // picture before, so a decode that ran late on a busy machine is not counted as the link's.
    const uint64_t stallNanos = 2 * 1'000'000'000ull / rate;
    int64_t stalls = 0, linkStalls = 0;
    uint64_t readerFree = 0;
    for (const Picture& p : pictures) {
        if (p.send != 0 && p.received > p.send + stallNanos) ++stalls;
        if (p.send != 0 && p.received > std::max(p.send, readerFree) + stallNanos) ++linkStalls;
        readerFree = p.decoded;
    }
    const double minutes = std::chrono::duration<double>(runLength).count() / 60;
    state.counters["stalls_per_min"] = static_cast<double>(stalls) / minutes;
    state.counters["link_stalls_per_min"] = static_cast<double>(linkStalls) / minutes;
    state.counters["key_kB"] = keys > 0 ? keyBytes / static_cast<double>(keys) / 1e3 : 0;
    state.counters["other_kB"] = others > 0 ? otherBytes / static_cast<double>(others) / 1e3 : 0;
    if (delays.empty()) return;
    const double lateMs = bench::percentileMs(delays, 50) + 5;
    std::vector<uint64_t> wait, encode, queued, transfer, decode;
    int64_t late = 0, nearKey = 0;
    auto span = [](uint64_t from, uint64_t to) { return to > from ? to - from : 0; };
    for (std::size_t i = 0; i < delays.size(); ++i) {
        if (static_cast<double>(delays[i]) / 1e6 <= lateMs) continue;
        ++late;
        const std::size_t index = seenToPicture[settledBy[i]];
        const Picture& p = pictures[index];
        for (std::size_t back = 0; back < 4 && back <= index; ++back)
            if (pictures[index - back].keyframe) {
                ++nearKey;
                break;
            }
        const uint64_t flipAt = p.decoded - delays[i];
        wait.push_back(span(flipAt, p.capture));
        encode.push_back(span(p.capture, p.encodeEnd));
        queued.push_back(span(p.encodeEnd, p.send));
        transfer.push_back(span(p.send, p.received));
        decode.push_back(span(p.received, p.decoded));
    }
    state.counters["late_flips"] = static_cast<double>(late);
    state.counters["late_at_or_after_key"] = static_cast<double>(nearKey);
    state.counters["late_wait_ms"] = bench::percentileMs(wait, 50);
    state.counters["late_capture_to_encoded_ms"] = bench::percentileMs(encode, 50);
    state.counters["late_encoded_to_sent_ms"] = bench::percentileMs(queued, 50);
    state.counters["late_sent_to_received_ms"] = bench::percentileMs(transfer, 50);
    state.counters["late_received_to_decoded_ms"] = bench::percentileMs(decode, 50);
}

// Each decoded picture of a run of ours, one line each (capture, encoded, sent, received and
// decoded instants in nanoseconds, bytes, key frame), to `prefix`-<n>.txt, n counting the runs:
// where a stall's time went, frame by frame. GLASS_BENCH_FRAMES=prefix asks for it.
void writeFrames(const std::string& prefix, const std::vector<Picture>& pictures) {
    static int written = 0;
    std::ofstream out(prefix + "-" + std::to_string(++written) + ".txt");
    for (const Picture& p : pictures)
        out << p.capture << ' ' << p.encodeEnd << ' ' << p.send << ' ' << p.received << ' '
            << p.decoded << ' ' << p.bytes << ' ' << (p.keyframe ? 1 : 0) << '\n';
}

using bench::onQueue;
using bench::VelloxProcess;
using bench::waitFor;
using Route = VelloxProcess::Route;

// What the simulated iPad's video reader shows of ours, whichever route brought it: each whole
// frame's figures as it arrives and each decoded picture's marker while the run counts. Its hooks
// run on the reader's queue; the run reads it under the lock.
class Pictures {
public:
    void frame(const display::AssembledFrame& frame) {
        using protocol::TimestampPoint;
        auto at = [&](TimestampPoint point) {
            const auto instant = frame.timeline.trace.instant(point);
            return instant ? instant->nanoseconds : 0;
        };
        next = {0,
                frame.isKeyframe,
                frame.data.size(),
                at(TimestampPoint::screenCapture),
                at(TimestampPoint::encodeEnd),
                at(TimestampPoint::videoSend),
                at(TimestampPoint::videoReceive)};
    }
    void picture(const display::SharedPixelBuffer& picture) {
        if (!counting.load() || !picture) return;
        const uint64_t at = monotonic.now();
        std::lock_guard lock(mutex);
        next.decoded = at;
        decoded.push_back(next);
        if (const auto code = bench::markerCode(bench::LumaView::of(*picture), place)) {
            seen.push_back({at, *code});
            seenToPicture.push_back(decoded.size() - 1);
        }
    }

    // The measured run once the first pictures came (the marker flipping since before them):
    // flips for runLength, then ours reported against FFmpeg's chain and the priorities the
    // program's threads got.
    void measure(benchmark::State& state, const VelloxProcess& program,
                 bench::ScreenMarker& marker) {
        const uint64_t from = monotonic.now();
        counting = true;
        std::this_thread::sleep_for(runLength);
        counting = false;
        std::lock_guard lock(mutex);
        std::vector<std::size_t> settledBy;
        const auto delays =
            bench::flipDelays(marker.flips(from, monotonic.now() - settleNanos), seen, &settledBy);
        report(state, delays, static_cast<int64_t>(decoded.size()));
        if (const char* prefix = std::getenv("GLASS_BENCH_FRAMES")) writeFrames(prefix, decoded);
        explainLateFlips(state, delays, settledBy, seenToPicture, decoded);
        if (ffmpeg.p95 > 0 && !delays.empty()) {
            state.counters["floor_p50_ms"] = ffmpeg.p50;
            state.counters["floor_p95_ms"] = ffmpeg.p95;
            state.counters["p50_over_floor"] = bench::percentileMs(delays, 50) / ffmpeg.p50;
            state.counters["p95_over_floor"] = bench::percentileMs(delays, 95) / ffmpeg.p95;
            state.counters["goal_p95_over_floor"] = 1;
        }
        state.SetLabel(program.priorities());
    }

private:
    std::mutex mutex;
    std::vector<bench::Seen> seen;
    std::vector<std::size_t> seenToPicture;
    std::vector<Picture> decoded;
    Picture next;  // the frame being decoded, on the reader's queue
    std::atomic<bool> counting{false};
};

// Ours: vellox streams the screen to the simulated iPad over Wi-Fi (loopback).
void velloxWifi1080p60(benchmark::State& state) {
    if (server() == nullptr) {
        state.SkipWithError("Xvfb missing");
        return;
    }
    for (auto _ : state) {
        platform::AsioSerialQueue queue("g2g.ipad");
        std::unique_ptr<ipadsim::SimulatedWifiIPad> iPad;
        queue.runSync([&] {
            iPad = std::make_unique<ipadsim::SimulatedWifiIPad>(
                queue, std::make_shared<platform::NgtcpQuicTransport>(),
                ipadsim::SimulatedWifiIPad::Options{"Glass iPad"});
        });
        const auto onIPad = [&](const std::function<bool()>& step) { return onQueue(queue, step); };
        Pictures pictures;
        {
            std::optional<link::PeerFingerprint> fingerprint;
            queue.runSync([&] { fingerprint = iPad->fingerprint(); });
            VelloxProcess program(server()->displayName(), *fingerprint, Route::wifi);
            const auto port = program.port();
            if (!port) {
                state.SkipWithError("vellox did not listen on Wi-Fi");
                break;
            }
            queue.runSync([&] { iPad->trustMac(*program.mac, program.name); });
            const ipadsim::SimulatedWifiIPad::Mac to{"127.0.0.1", *port, program.name};
            if (!onIPad([&] { return iPad->dial(to); }) ||
                !waitFor([&] { return onIPad([&] { return iPad->isEstablished(); }); }, 20s) ||
                !onIPad([&] {
                    return iPad->requestDisplay(display::DisplaySource::mainDisplay(), size);
                }) ||
                !waitFor([&] { return onIPad([&] { return iPad->video() != nullptr; }); }, 20s)) {
                state.SkipWithError("no video stream from vellox");
                break;
            }
            queue.runSync([&] {
                iPad->video()->onFrame = [&](const auto& frame) { pictures.frame(frame); };
                iPad->video()->onPicture = [&](const auto& picture) { pictures.picture(picture); };
            });
            // The first pictures, then the measured run.
            bench::ScreenMarker marker(server()->displayName(), place, rate);
            waitFor([&] { return onIPad([&] { return iPad->video()->figures().decoded > 30; }); },
                    20s);
            pictures.measure(state, program, marker);
            queue.runSync([&] {
                if (iPad->video()) {
                    iPad->video()->onPicture = nullptr;
                    iPad->video()->onFrame = nullptr;
                }
                iPad->disconnect();
            });
        }
        queue.runSync([&] { iPad.reset(); });
    }
}

// Ours on the cable: vellox connects to the simulated iPad's video port through the usbmuxd
// double, which hands the tunnel's socket to the iPad's reader of the cable's video channel.
void velloxCable1080p60(benchmark::State& state) {
    if (server() == nullptr) {
        state.SkipWithError("Xvfb missing");
        return;
    }
    for (auto _ : state) {
        platform::AsioSerialQueue queue("g2g.usbmuxd");
        std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
        std::unique_ptr<ipadsim::SimulatedIPad> iPad;
        std::unique_ptr<ipadsim::CableVideoReceiver> video;
        queue.runSync([&] {
            usbmuxd = std::make_unique<usb::FakeUsbmuxd>(queue);
            iPad = std::make_unique<ipadsim::SimulatedIPad>(
                queue, *usbmuxd, ipadsim::SimulatedIPad::Options{.label = "Glass iPad"});
            video = std::make_unique<ipadsim::CableVideoReceiver>(
                queue, display::FfmpegVideoDecoder::maker());
            usbmuxd->otherAppPorts[display::VideoChannel::port] = [&](int64_t, int fd) {
                video->connected(fd);
            };
        });
        const auto onIPad = [&](const std::function<bool()>& step) { return onQueue(queue, step); };
        Pictures pictures;
        {
            std::optional<link::PeerFingerprint> fingerprint;
            queue.runSync([&] { fingerprint = iPad->fingerprint(); });
            VelloxProcess program(server()->displayName(), *fingerprint, Route::cable,
                                  usbmuxd->socketPath());
            queue.runSync([&] {
                iPad->trustMac(*program.mac, program.name);
                iPad->plugIn();
            });
            if (!waitFor([&] { return onIPad([&] { return iPad->isEstablished(); }); }, 20s)) {
                state.SkipWithError("the simulated iPad did not link on the cable");
                break;
            }
            const bool requested = onIPad([&] {
                const auto key = iPad->videoKey();
                if (!key) return false;
                const auto request = ipadsim::CableDisplayRequest::start(
                    *key, display::DisplaySource::mainDisplay(), size);
                if (!request) return false;
                video->expect(request->security);
                video->onFrame = [&](const auto& frame) { pictures.frame(frame); };
                video->onPicture = [&](const auto& picture) { pictures.picture(picture); };
                return iPad->send(request->payload);
            });
            // The first pictures, then the measured run.
            bench::ScreenMarker marker(server()->displayName(), place, rate);
            if (!requested ||
                !waitFor([&] { return onIPad([&] { return video->figures().decoded > 30; }); },
                         20s)) {
                state.SkipWithError("no video on the cable's video port");
                break;
            }
            pictures.measure(state, program, marker);
            queue.runSync([&] {
                video->onPicture = nullptr;
                video->onFrame = nullptr;
                video->stop();
                iPad->unplug();
            });
        }
        queue.runSync([&] {
            video.reset();
            iPad.reset();
            usbmuxd.reset();
        });
    }
}

// H.264 from a pipe, one whole access unit at a time, through the decoder the simulated iPad uses
// for ours (libavcodec, then the same conversion to BGRA), each picture handed to `onPicture`.
// x264 starts every access unit with a delimiter, and ffmpeg writes each one whole as it is
// encoded (-flush_packets 1): the bytes up to the next delimiter are one access unit, and so are
// those after the last delimiter once the pipe has nothing more to read. Fed so, the decoder shows
// a picture as soon as its bytes are in, and does not hold it until the next one starts, as a
// parser of the byte stream would. An access unit that came in two reads anyway is counted (torn),
// and its pieces decoded as they came.
//
// The pipe is read on a thread of its own, at the chain's priority, and the units are decoded on
// the calling thread, as the simulated iPad's reader decodes ours on its queue: a decode that runs
// long never leaves ffmpeg's writes waiting on a full pipe, which would hold its next capture back
// and charge the bench's decoding to FFmpeg's chain. The pipe holds a megabyte for the same reason.
class PipeDecoder {
public:
    // Reads the pipe to its end; `readerNice` is the nice level of the reading thread, 0 to
    // leave it at normal priority.
    void run(FILE* pipe, int readerNice,
             const std::function<void(const display::PixelBuffer&)>& onPicture) {
        const int fd = fileno(pipe);
        (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        std::thread reader([this, fd, readerNice] { read(fd, readerNice); });
        for (;;) {
            std::vector<uint8_t> unit;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return !units.empty() || ended; });
                if (units.empty()) break;
                if (units.size() > 1) ++decoderBehind;
                unit = std::move(units.front());
                units.pop_front();
            }
            decode(unit, onPicture);
        }
        reader.join();
    }

    int64_t torn = 0;
    // Access units the reader cut only once the next one's delimiter was in (it read them late).
    int64_t splitByNext = 0;
    // Access units that waited for the decoder behind another one.
    int64_t decoderBehind = 0;
    // Access units the decoder refused, or that came before the first parameter sets.
    int64_t undecoded = 0;

private:
    void read(int fd, int nice) {
        if (nice != 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
        std::vector<uint8_t> pending;
        std::vector<uint8_t> buffer(1 << 16);
        bool tailSent = false;  // the bytes before pending's were sent as a whole access unit
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            if (tailSent && !startsWithDelimiter(pending, 0) && !startsWithDelimiter(pending, 1))
                ++torn;
            tailSent = false;
            std::size_t from = 0;
            for (std::size_t at = 1; at + 4 <= pending.size(); ++at) {
                if (!startsWithDelimiter(pending, at)) continue;
                const std::size_t unitEnd = pending[at - 1] == 0 ? at - 1 : at;  // 00 00 00 01
                if (unitEnd <= from) continue;
                hand({pending.data() + from, unitEnd - from});
                ++splitByNext;
                from = unitEnd;
            }
            int queued = 0;
            if (ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) {
                hand({pending.data() + from, pending.size() - from});
                from = pending.size();
                tailSent = true;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(from));
        }
        std::lock_guard lock(mutex);
        ended = true;
        ready.notify_one();
    }

    void hand(std::span<const uint8_t> unit) {
        if (unit.empty()) return;
        std::lock_guard lock(mutex);
        units.emplace_back(unit.begin(), unit.end());
        ready.notify_one();
    }

    // An access unit delimiter's start code (00 00 01, NAL type 9) at `at`.
    static bool startsWithDelimiter(const std::vector<uint8_t>& bytes, std::size_t at) {
        return at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 &&
               bytes[at + 2] == 1 && (bytes[at + 3] & 0x1f) == 9;
    }

    // The unit in the stream's own form, as ours arrives: its parameter sets (x264 repeats them
    // before each key frame) open the decoder the first time.
    void decode(std::span<const uint8_t> unit,
                const std::function<void(const display::PixelBuffer&)>& onPicture) {
        auto split = display::NalUnits::toLengthPrefixed(display::VideoCodecKind::h264, unit);
        try {
            if (!decoder) {
                if (split.parameterSets.empty()) {
                    ++undecoded;
                    return;
                }
                decoder = display::FfmpegVideoDecoder::make(
                    display::StreamFormat::make(
                        display::VideoCodecKind::h264, static_cast<uint16_t>(size.width),
                        static_cast<uint16_t>(size.height), rate, std::move(split.parameterSets)),
                    false);
            }
            if (split.data.empty()) return;
            const display::SharedPixelBuffer picture = decoder->decode(split.data);
            if (picture) onPicture(*picture);
        } catch (const std::exception&) {
            ++undecoded;
        }
    }

    std::unique_ptr<display::VideoDecoder> decoder;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::vector<uint8_t>> units;
    bool ended = false;
};

// FFmpeg's own chain on the same screen and content, with our encoder's settings at 1080p60.
void ffmpegX11Grab1080p60(benchmark::State& state) {
    if (server() == nullptr || access("/usr/bin/ffmpeg", X_OK) != 0) {
        state.SkipWithError("ffmpeg or Xvfb missing");
        return;
    }
    const auto settings = display::EncoderSettings::make(display::VideoCodecKind::h264, size, rate);
    const int64_t kbps = settings.averageBitRate / 1000;
    // The program's capture and encode threads get a raised nice level where it may set it; so
    // does ffmpeg where this process may (as root), else the two would not be compared alike on a
    // busy machine. Where only RealtimeKit grants it, ffmpeg runs at normal priority; the label
    // says which.
    const int niceLevel =
        platform::RealtimeKitThreadPriority::niceLevel(platform::ThreadRole::displayEncode);
    const std::string nice = "nice -n " + std::to_string(niceLevel);
    // `nice` prints the niceness it runs at: the level asked only where this process may set it.
    const std::string tried =
        "test \"$(" + nice + " nice 2>/dev/null)\" = " + std::to_string(niceLevel);
    const bool raisedFFmpeg = std::system(tried.c_str()) == 0;
    for (auto _ : state) {
        bench::ScreenMarker marker(server()->displayName(), place, rate);
        const std::string seconds = std::to_string(runLength.count() + 2);
        const std::string command =
            "exec " + (raisedFFmpeg ? nice + " " : std::string()) +
            "ffmpeg -hide_banner -nostats -loglevel error -fflags nobuffer -f x11grab"
            " -framerate " +
            std::to_string(rate) + " -video_size " + std::to_string(size.width) + "x" +
            std::to_string(size.height) + " -draw_mouse 1 -i " + server()->displayName() + " -t " +
            seconds +
            " -c:v libx264 -preset ultrafast -tune zerolatency -profile:v high -bf 0 -g " +
            std::to_string(settings.maxKeyFrameInterval) +
            " -rc-lookahead 0 -x264-params sliced-threads=1:sync-lookahead=0:aud=1 -b:v " +
            std::to_string(kbps) + "k -maxrate " + std::to_string(kbps * 3 / 2) + "k -bufsize " +
            std::to_string(kbps * 3 / 2) + "k -pix_fmt yuv420p -flush_packets 1 -f h264 -";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("ffmpeg did not start");
            break;
        }
        std::vector<bench::Seen> seen;
        int64_t pictures = 0;
        const uint64_t started = monotonic.now();
        const uint64_t from = started + 2'000'000'000;  // the first pictures settle first
        const uint64_t until = from + static_cast<uint64_t>(runLength.count()) * 1'000'000'000;
        PipeDecoder decoder;
        decoder.run(pipe, raisedFFmpeg ? niceLevel : 0, [&](const display::PixelBuffer& picture) {
            const uint64_t at = monotonic.now();
            if (at < from || at > until) return;
            ++pictures;
            if (const auto code = bench::markerCode(bench::LumaView::of(picture), place))
                seen.push_back({at, *code});
        });
        pclose(pipe);
        report(state, bench::flipDelays(marker.flips(from, until - settleNanos), seen), pictures);
        state.counters["torn_units"] = static_cast<double>(decoder.torn);
        state.counters["units_fed_late"] = static_cast<double>(decoder.splitByNext);
        state.counters["units_decoded_late"] = static_cast<double>(decoder.decoderBehind);
        state.counters["units_undecoded"] = static_cast<double>(decoder.undecoded);
        ffmpeg = {state.counters["p50_ms"], state.counters["p95_ms"]};
        state.SetLabel(raisedFFmpeg ? "ffmpeg: nice level " + std::to_string(niceLevel)
                                    : "ffmpeg: normal priority");
    }
}
// FFmpeg's chain first: ours reports against it.
BENCHMARK(ffmpegX11Grab1080p60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(velloxWifi1080p60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(velloxCable1080p60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
