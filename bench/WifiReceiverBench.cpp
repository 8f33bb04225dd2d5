// A Wi-Fi pen datagram end to end: the QUIC link client (the iPad's side, on its own queue thread)
// sends a hover sample as a pen datagram over loopback QUIC; the whole receiver, on its queue
// thread with the QUIC link server under it, reads it, opens it in the link session, dispatches it
// (at once with playout off, through the playout buffer with it on, its hold counted in the
// latency), and the pen input core posts its event into the recording sink. The pen's time runs
// from the moment the iPad's packet enters the socket (its sendto, seen by a wrapper in this
// program, the first of the iPad's thread after sendPen is called) to the posted event: the iPad's
// own work before that (its link session, its ngtcp2 write and encryption, its queue) is the
// iPad's, and the floor does not count it either. The time from the iPad's sendPen call is reported
// beside it (from_sendpen_*), and the pen's p99 is split at the receiver's recvfrom return and at
// ngtcp2_conn_read_pkt's return (decrypted and handled), both seen by wrappers too (wire_to_recv,
// recv_to_read, read_to_posted). The driver hands each sample to the iPad's queue and blocks until
// it is posted; back to back, it then waits until the receiver's thread has finished that sample's
// turn (acknowledging it, arming the connection's timers) before it hands over the next. Without
// that wait a sample 30 µs behind the last, a hundred times the Pencil's rate, would queue behind
// that work (a third of them did, and they made the p99), while the floor's reader has none. That
// work is reported on its own, from the posted event until a task handed to the receiver's queue
// runs (turn_after_posted_*). The share of a core the receiver's thread used while the pen was
// driven is reported too (receiver_cpu_percent).
//
// Each case measures, in slices between its pen samples and on the same desktop, its one-way floor
// (bench/OneWayFloor.h: a datagram of the pen's size over loopback UDP to a thread blocked in
// epoll_wait, raised as the receiver is) and reports the ratio of the p99s (p99_over_floor).
// Beside them, for reference, the raw round trip of a datagram of the same size on the same
// transport (a client connection sends it and a bare server connection echoes it back, with no
// link session and no receiver) and a raw UDP echo. Allocations per datagram made on the receiving
// thread are counted too: on the receiver's thread (transport, link session, receiver:
// allocs_per_datagram), inside the recording sink, which keeps every event it is given
// (sink_allocs_per_datagram), and on the raw echo server's thread (receive plus echo send:
// allocs_per_datagram of the raw run).
//
// Drawing while the screen streams (WifiPenWhileDisplayStreams): the pen at the Pencil's 240 Hz,
// alone and while a thread standing for Display mode's encoder hands the receiver's queue a
// frame of the encoder's average 1080p60 size every 1/60 s, which the receiver writes on a video
// stream to the same iPad over the same link, as the program's streamer does on Wi-Fi; the iPad
// reads and drops it. The frames slip once through every phase of the pen's period over the run,
// as two unlocked clocks do. The streaming case reports the pen's p99 without streaming of the same
// run (without_streaming_p99_us) and the ratio; its floor is paced at 240 Hz too. Goal: at
// most 1.5.
//
// Each is measured on a quiet desktop and on a busy one (a busy loop on every CPU of the
// benchmark's affinity); the pen also with its thread raised as the program raises it
// (RealtimeKit, else sched_setscheduler, else a nice level; how is said on standard error and in
// the case's label, which says "normal priority" otherwise). Goals: quiet, the pen's p99 at most
// 1.5 times its one-way floor's; busy with real-time granted, the pen's p99 at most 300 µs.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/BusyDesktop.h"
#include "bench/OneWayFloor.h"
#include "bench/PenRoadCounting.h"

#include "DisplayCore/EncoderSettings.h"
#include "LinkFraming/SpikePacket.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/MemoryServiceAdvertiser.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"
#include "VelloxQUIC/QuicLinkClient.h"
#include "VelloxReceiver/QuicLinkServerAdapter.h"
#include "VelloxReceiver/TabletReceiver.h"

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

constexpr uint64_t lostAfterNanos = 1'000'000'000;

// A sample whose stamp never came is counted lost and charged the time waited for it.
bool countedLost(benchmark::State& state, const std::optional<uint64_t>& stamp, int64_t& lost) {
    if (stamp) return false;
    ++lost;
    state.SetIterationTime(static_cast<double>(lostAfterNanos) / 1e9);
    return true;
}

// What the socket and ngtcp2 wrappers below note. The iPad's thread: when its first packet after
// `armed` was set entered sendto. The receiver's thread: when its last recvfrom that read a packet
// returned, and when its last ngtcp2_conn_read_pkt returned.
struct Stages {
    std::atomic<std::thread::id> sender{};
    std::atomic<std::thread::id> receiver{};
    std::atomic<bool> armed{false};
    std::atomic<uint64_t> wireAt{0};
    std::atomic<uint64_t> receivedAt{0};
    std::atomic<uint64_t> readAt{0};
};
Stages stages;

}  // namespace

// The transport's own calls reach these, linked into this program ahead of the C library and
// libngtcp2; each passes the call on unchanged.
extern "C" ssize_t sendto(int fd, const void* data, std::size_t length, int flags,
                          const sockaddr* to, socklen_t toLength) {
    using Real = ssize_t (*)(int, const void*, std::size_t, int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
    if (stages.sender.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
        stages.armed.exchange(false, std::memory_order_relaxed)) {
        stages.wireAt.store(monotonicNow(), std::memory_order_relaxed);
    }
    return real(fd, data, length, flags, to, toLength);
}

extern "C" ssize_t recvfrom(int fd, void* data, std::size_t length, int flags, sockaddr* from,
                            socklen_t* fromLength) {
    using Real = ssize_t (*)(int, void*, std::size_t, int, sockaddr*, socklen_t*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvfrom"));
    const ssize_t result = real(fd, data, length, flags, from, fromLength);
    if (result >= 0 &&
        stages.receiver.load(std::memory_order_relaxed) == std::this_thread::get_id())
        stages.receivedAt.store(monotonicNow(), std::memory_order_relaxed);
    return result;
}

struct ngtcp2_conn;
struct ngtcp2_path;
struct ngtcp2_pkt_info;
extern "C" int ngtcp2_conn_read_pkt_versioned(ngtcp2_conn* conn, const ngtcp2_path* path,
                                              int infoVersion, const ngtcp2_pkt_info* info,
                                              const uint8_t* packet, std::size_t length,
                                              uint64_t now) {
    using Real = int (*)(ngtcp2_conn*, const ngtcp2_path*, int, const ngtcp2_pkt_info*,
                         const uint8_t*, std::size_t, uint64_t);
    static const auto real =
        reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ngtcp2_conn_read_pkt_versioned"));
    const int result = real(conn, path, infoVersion, info, packet, length, now);
    if (stages.receiver.load(std::memory_order_relaxed) == std::this_thread::get_id())
        stages.readAt.store(monotonicNow(), std::memory_order_relaxed);
    return result;
}

namespace {

quic::LinkIdentity makeIdentity(const std::string& name) {
    quic::KeychainScope scope{std::make_shared<platform::MemorySecretStore>(), {}};
    return quic::LinkIdentityStore::create("bench." + name, name, scope);
}

template <typename Done> bool waitFor(platform::SerialQueue& queue, Done done) {
    for (int i = 0; i < 500; ++i) {
        bool ok = false;
        queue.runSync([&] { ok = done(); });
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

constexpr int64_t warmup = 200;
// Hover samples follow each other well within the age limit of earlier copies, so every pen
// datagram in steady state carries three of them.
constexpr std::size_t penDatagramSize =
    link::PenDatagram::historyBaseLength +
    link::PenDatagram::earlierLimit * link::PenDatagram::earlierLength;

// How the pen is driven: back to back, or at the Pencil's 240 Hz, with or without Display mode
// streaming 1080p60 to the same iPad on the same link.
enum class PenPace { backToBack, hz240, hz240WhileStreaming };
constexpr uint64_t penGapNanos = 1'000'000'000 / 240;
constexpr int64_t penSamplesAt240Hz = 4800;  // 20 s
// The iPad's pen clock and this computer's frame clock are not locked together, and a run whose
// frames kept one phase against the pen would measure only that phase (a frame written just as
// every fourth sample comes, or never): over the run the frames slip once through every phase of
// the pen's period.
constexpr uint64_t frameGapNanos =
    1'000'000'000 / 60 + penGapNanos / static_cast<uint64_t>(penSamplesAt240Hz * 60 / 240);

// What stands for Display mode's sender: a thread that, like the encoder's, hands a frame of the
// encoder's average size for 1080p60 to the receiver's queue every 1/60 s (frameGapNanos), where
// the receiver writes it on its video stream to the iPad, as the program's streamer does on Wi-Fi.
class VideoFeed {
public:
    VideoFeed(platform::SerialQueue& queue, std::shared_ptr<platform::QuicStream> stream)
        : stream(std::move(stream)) {
        const auto settings = display::EncoderSettings::make(display::VideoCodecKind::h264,
                                                             display::PixelSize{1920, 1080}, 60);
        frameBytes = static_cast<std::size_t>(settings.averageBitRate / 8 / 60);
        thread = std::thread([this, &queue] {
            uint64_t next = monotonicNow();
            while (!stopping.load()) {
                next += frameGapNanos;
                const timespec at{static_cast<time_t>(next / 1'000'000'000),
                                  static_cast<long>(next % 1'000'000'000)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
                std::vector<uint8_t> frame(frameBytes, 0x5a);
                queue.post([stream = this->stream, frame = std::move(frame)]() mutable {
                    stream->send(std::move(frame), {}, false,
                                 [](std::optional<platform::QuicError>) {});
                });
                ++frames;
            }
        });
    }
    ~VideoFeed() {
        stopping = true;
        thread.join();
    }
    VideoFeed(const VideoFeed&) = delete;
    VideoFeed& operator=(const VideoFeed&) = delete;

    std::size_t frameBytes = 0;
    std::atomic<int64_t> frames{0};

private:
    std::shared_ptr<platform::QuicStream> stream;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// The iPad's end of a video stream: reads and drops everything, so flow control keeps moving. The
// next read is posted, since a read asked for inside the last one's completion finds it waiting.
void drainVideo(platform::SerialQueue& queue, const std::shared_ptr<platform::QuicStream>& stream,
                std::shared_ptr<std::atomic<int64_t>> received) {
    stream->receive(1, 1 << 20,
                    [&queue, stream, received](std::vector<uint8_t> bytes, bool complete,
                                               std::optional<platform::QuicError> error) {
                        received->fetch_add(static_cast<int64_t>(bytes.size()));
                        if (complete || error) return;
                        queue.post(
                            [&queue, stream, received] { drainVideo(queue, stream, received); });
                    });
}

void wifiPen(benchmark::State& state, bool playout, const DesktopCase& desktop, PenPace pace);

void WifiPenDatagramToPostedEvent(benchmark::State& state) {
    wifiPen(state, state.range(0) != 0, DesktopCase::of(state, 1), PenPace::backToBack);
}

// The pen at 240 Hz, alone and while Display mode streams 1080p60 on the same link; the streaming
// case reports the first's p99 as without_streaming_p99_us and the ratio.
double penAt240HzP99 = 0;
void WifiPenWhileDisplayStreams(benchmark::State& state) {
    wifiPen(state, false, DesktopCase{false, state.range(1) != 0},
            state.range(0) != 0 ? PenPace::hz240WhileStreaming : PenPace::hz240);
}

void wifiPen(benchmark::State& state, bool playout, const DesktopCase& desktop, PenPace pace) {
    const std::string macName = "Bench Mac";
    platform::AsioSerialQueue clientQueue("ipad.link");
    platform::AsioSerialQueue queue("vellox.receiver");
    auto transport = std::make_shared<platform::NgtcpQuicTransport>();
    auto advertiser = std::make_shared<platform::MemoryServiceAdvertiser>();

    auto sink = std::make_shared<TimedSink>(queue);
    std::unique_ptr<receiver::TabletReceiver> receiver;
    receiver::ReceiverConfiguration configuration(
        macName, true, false, false, "bench", receiver::ReceiverConfiguration::defaultAllowedApps(),
        receiver::MacLinkKeychain::companion, false);
    configuration.opensPairingWhenEmpty = false;
    configuration.wifiPlayout = playout;
    receiver::ReceiverServices services;
    services.sink = sink;
    services.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
    services.secrets = std::make_shared<platform::MemorySecretStore>();
    services.linkServer = receiver::quicLinkServerFactory(
        transport, [advertiser](platform::SerialQueue&) { return advertiser; }, "127.0.0.1");
    queue.runSync([&] {
        receiver = std::make_unique<receiver::TabletReceiver>(
            queue, configuration, std::move(services), [] { return true; },
            [] {
                return platform::LoginSessionState{false, true};
            },
            [](const receiver::ReceiverEvent&) {});
        receiver->start();
    });
    if (!waitFor(queue, [&] {
            return receiver->status().wifi == receiver::ReceiverStatus::Transport::ready();
        })) {
        state.SkipWithError("the Wi-Fi listener did not become ready");
        return;
    }

    // An iPad that trusts this computer, and that this computer trusts.
    auto identity = makeIdentity("iPad");
    quic::LinkIdentity mac = *receiver->identity();
    queue.runSync([&] {
        (void)receiver->trust()->pinWired(identity.fingerprint(), identity.commonName(), false);
    });
    auto store = std::make_shared<quic::MemoryTrustBookStore>(
        link::TrustBook({link::TrustRecord(mac.fingerprint(), link::TrustOrigin::code, macName)}));
    std::shared_ptr<quic::QuicLinkClient> client;
    uint16_t port = 0;
    queue.runSync([&] { port = receiver->linkServer()->port().value_or(0); });
    clientQueue.runSync([&] {
        client = quic::QuicLinkClient::make(identity, std::make_shared<quic::TrustAuthority>(store),
                                            clientQueue, transport);
        client->connect("127.0.0.1", port, macName, false, false);
    });
    if (!waitFor(clientQueue, [&] { return client->isEstablished(); }) ||
        !waitFor(queue, [&] { return receiver->status().links == 1; })) {
        state.SkipWithError("the iPad was not admitted over QUIC");
        return;
    }
    queue.runSync([&] { countedThread.store(std::this_thread::get_id()); });
    std::optional<platform::ThreadPriorityGrant> grant;
    if (desktop.realtime) {
        grant = raisePenRoad(queue);
        // The client's own queue flushes the datagram it is given: it stands for the iPad.
        raiseOtherMachine(clientQueue);
    }
    auto busy = desktop.busy ? std::make_unique<BusyDesktop>() : nullptr;

    clientQueue.runSync([&] {
        stages.sender.store(std::this_thread::get_id());
        pinCurrentThread(RoadEnd::sending);
    });
    queue.runSync([&] {
        stages.receiver.store(std::this_thread::get_id());
        pinCurrentThread(RoadEnd::receiving);
    });

    auto videoReceived = std::make_shared<std::atomic<int64_t>>(0);
    std::unique_ptr<VideoFeed> video;
    if (pace == PenPace::hz240WhileStreaming) {
        clientQueue.runSync([&] {
            client->onInboundStream = [&clientQueue,
                                       videoReceived](std::shared_ptr<platform::QuicStream> s) {
                s->setStateHandler([](platform::QuicState, std::optional<platform::QuicError>) {});
                s->start();
                drainVideo(clientQueue, s, videoReceived);
            };
        });
        std::shared_ptr<platform::QuicStream> stream;
        queue.runSync([&] {
            const auto peers = receiver->linkServer()->establishedPeers();
            if (peers.empty()) return;
            stream = receiver->openVideoStream(
                receiver::DisplayEndpoint{receiver::ReceiverEndpoint::wifi(peers.front())});
            if (!stream) return;
            stream->setStateHandler([](platform::QuicState, std::optional<platform::QuicError>) {});
            stream->start();
        });
        if (!stream) {
            state.SkipWithError("no video stream to the iPad");
            return;
        }
        video = std::make_unique<VideoFeed>(queue, stream);
    }
    uint64_t nextSample = monotonicNow();
    const uint64_t floorGap = pace == PenPace::backToBack ? 0 : penGapNanos;

    std::vector<double> latencies;
    std::vector<double> fromSendPen;
    // The split of the samples whose stamps all belong to them (a packet read after the pen's,
    // an acknowledgement, can move the receiver's stamps before they are read).
    std::vector<double> wireToReceived;
    std::vector<double> receivedToRead;
    std::vector<double> readToPosted;
    std::vector<double> turnAfterPosted;
    uint64_t allocationsBefore = 0;
    uint64_t sinkAllocationsBefore = 0;
    int64_t step = 0;
    int64_t lost = 0;
    int64_t unstamped = 0;
    QueueCpuShare receiverCpu(queue);
    OneWayFloor floor(FloorRoute::udp, penDatagramSize, desktop.realtime);
    for (auto _ : state) {
        // Hover samples that move, so that every one posts an event.
        framing::SpikePacket packet;
        packet.sequence = static_cast<uint32_t>(step + 1);
        packet.kind = framing::SpikePacket::Kind::hover;
        packet.x = 0.2f + 0.6f * static_cast<float>(step % 500) / 500.0f;
        packet.y = 0.5f;
        const auto bytes = packet.encode();
        if (step == warmup) {
            allocationsBefore = countedAllocations.load();
            sinkAllocationsBefore = sinkAllocations.load();
            receiverCpu.start();
        }
        if (step > 0 && step % floorSliceSamples == 0) {
            receiverCpu.stop();
            floor.measure(floorSliceSamples, floorGap);
            if (step > warmup) receiverCpu.start();
            nextSample = monotonicNow();
        }
        ++step;
        if (pace != PenPace::backToBack) {  // the Pencil's 240 Hz
            nextSample += penGapNanos;
            const timespec at{static_cast<time_t>(nextSample / 1'000'000'000),
                              static_cast<long>(nextSample % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
        const uint32_t before = sink->posted.count();
        std::atomic<bool> refused{false};
        std::atomic<uint64_t> sentAt{0};
        stages.wireAt.store(0, std::memory_order_relaxed);
        clientQueue.post([&] {
            sentAt.store(clientQueue.now(), std::memory_order_release);
            stages.armed.store(true, std::memory_order_relaxed);
            if (!client->sendPen(bytes)) refused.store(true);
        });
        const auto postedAt = sink->posted.await(before, sentAt, lostAfterNanos);
        if (refused.load()) {
            state.SkipWithError("the client refused a pen sample");
            break;
        }
        if (countedLost(state, postedAt, lost)) continue;
        if (pace == PenPace::backToBack) {
            // The next sample waits until the receiver has finished this one's turn.
            uint64_t freeAt = 0;
            queue.runSync([&] { freeAt = queue.now(); });
            if (step > warmup)
                turnAfterPosted.push_back(static_cast<double>(freeAt - *postedAt) / 1e9);
        }
        const uint64_t wireAt = stages.wireAt.load(std::memory_order_relaxed);
        if (wireAt < sentAt.load() || wireAt > *postedAt) {  // no packet of the iPad's in between
            ++unstamped;
            state.SetIterationTime(static_cast<double>(*postedAt - sentAt.load()) / 1e9);
            continue;
        }
        const double seconds = static_cast<double>(*postedAt - wireAt) / 1e9;
        latencies.push_back(seconds);
        fromSendPen.push_back(static_cast<double>(*postedAt - sentAt.load()) / 1e9);
        state.SetIterationTime(seconds);
        const uint64_t receivedAt = stages.receivedAt.load(std::memory_order_relaxed);
        const uint64_t readAt = stages.readAt.load(std::memory_order_relaxed);
        if (wireAt <= receivedAt && receivedAt <= readAt && readAt <= *postedAt) {
            wireToReceived.push_back(static_cast<double>(receivedAt - wireAt) / 1e9);
            receivedToRead.push_back(static_cast<double>(readAt - receivedAt) / 1e9);
            readToPosted.push_back(static_cast<double>(*postedAt - readAt) / 1e9);
        }
    }
    receiverCpu.stop();
    state.counters["receiver_cpu_percent"] = receiverCpu.percent();
    stages.sender.store(std::thread::id{});
    stages.receiver.store(std::thread::id{});
    if (latencies.size() > floor.delays().size())
        floor.measure(static_cast<int64_t>(latencies.size() - floor.delays().size()), floorGap);
    const int busyLoops = busy ? busy->loops() : 0;
    busy.reset();
    reportDesktop(state, desktop, busyLoops, grant ? &*grant : nullptr);
    reportAgainstFloor(state, latencies, floor.delays());
    if (video) {
        state.counters["video_frames"] = static_cast<double>(video->frames.load());
        state.counters["video_frame_bytes"] = static_cast<double>(video->frameBytes);
        video.reset();
        state.counters["video_bytes_received"] = static_cast<double>(videoReceived->load());
    }
    if (pace == PenPace::hz240 && !latencies.empty()) penAt240HzP99 = percentile(latencies, 0.99);
    if (pace == PenPace::hz240WhileStreaming && !latencies.empty() && penAt240HzP99 > 0) {
        state.counters["without_streaming_p99_us"] = penAt240HzP99 * 1e6;
        state.counters["p99_over_without_streaming"] = percentile(latencies, 0.99) / penAt240HzP99;
    }
    const uint64_t allocations = countedAllocations.load() - allocationsBefore;
    const uint64_t inSink = sinkAllocations.load() - sinkAllocationsBefore;
    countedThread.store(std::thread::id{});
    if (!latencies.empty()) {
        state.counters["p50_us"] = percentile(latencies, 0.50) * 1e6;
        state.counters["p99_us"] = percentile(latencies, 0.99) * 1e6;
        state.counters["from_sendpen_p50_us"] = percentile(fromSendPen, 0.50) * 1e6;
        state.counters["from_sendpen_p99_us"] = percentile(fromSendPen, 0.99) * 1e6;
        const auto measured = static_cast<double>(std::max<int64_t>(step - warmup, 1));
        state.counters["allocs_per_datagram"] = static_cast<double>(allocations) / measured;
        state.counters["sink_allocs_per_datagram"] = static_cast<double>(inSink) / measured;
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["unstamped"] = static_cast<double>(unstamped);
    }
    if (!turnAfterPosted.empty()) {
        state.counters["turn_after_posted_p50_us"] = percentile(turnAfterPosted, 0.50) * 1e6;
        state.counters["turn_after_posted_p99_us"] = percentile(turnAfterPosted, 0.99) * 1e6;
    }
    if (!wireToReceived.empty()) {
        const std::pair<const char*, const std::vector<double>*> splits[] = {
            {"wire_to_recv", &wireToReceived},
            {"recv_to_read", &receivedToRead},
            {"read_to_posted", &readToPosted}};
        for (const auto& [name, values] : splits) {
            state.counters[std::string(name) + "_p50_us"] = percentile(*values, 0.50) * 1e6;
            state.counters[std::string(name) + "_p99_us"] = percentile(*values, 0.99) * 1e6;
        }
        state.counters["split_share"] =
            static_cast<double>(wireToReceived.size()) / static_cast<double>(latencies.size());
    }
    clientQueue.runSync(
        [&] { client->disconnect(link::ControlRecord::GoodbyeReason::userDisconnect); });
    queue.runSync([&] {
        receiver->shutdown();
        receiver.reset();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clientQueue.runSync([&] { client.reset(); });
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
        if (countedLost(state, backAt, lost)) continue;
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

BENCHMARK(WifiPenDatagramToPostedEvent)
    ->ArgNames({"playout", "busy", "realtime"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(WifiPenWhileDisplayStreams)
    ->ArgNames({"streaming", "realtime"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(penSamplesAt240Hz)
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
