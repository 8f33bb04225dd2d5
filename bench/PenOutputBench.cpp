// One second of a 240 Hz stroke through pen output and an event sink: packet to sample, mapping,
// pen actions, encoding and posting. Once into the in-memory recording sink, once into the uinput
// sink writing its devices' event streams into pipes that a thread drains. Reported per packet.
#include "PenInputCore/RecordingEventSink.h"
#include "PenInputCore/SpikePenOutput.h"
#include "PenInputLinux/InputEventWriter.h"
#include "PenInputLinux/UinputEventSink.h"
#include "TabletMapping/MapGeometry.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellox;

namespace {

constexpr uint64_t packetIntervalNanos = 1'000'000'000 / 240;

// Hover in, a curved stroke with a pressure swell, lift, hover away, exit: 240 packets.
std::vector<framing::SpikePacket> strokeOf240Packets() {
    std::vector<framing::SpikePacket> packets;
    using Kind = framing::SpikePacket::Kind;
    auto add = [&](Kind kind, double t, float pressure) {
        framing::SpikePacket packet;
        packet.kind = kind;
        packet.x = static_cast<float>(0.2 + 0.6 * t);
        packet.y = static_cast<float>(0.5 + 0.3 * std::sin(t * 6.283));
        packet.pressure = pressure;
        packet.tiltX = 0.3f;
        packet.tiltY = -0.2f;
        packet.rotationDegrees = static_cast<float>(t * 90);
        packet.stroke = kind == Kind::contact ? 1 : 0;
        packets.push_back(packet);
    };
    for (int i = 0; i < 24; ++i)
        add(Kind::hover, 0, 0);
    for (int i = 0; i < 192; ++i) {
        double t = i / 191.0;
        add(Kind::contact, t, static_cast<float>(0.2 + 0.6 * std::sin(t * 3.1416)));
    }
    add(Kind::lift, 1, 0);
    for (int i = 0; i < 22; ++i)
        add(Kind::hover, 1, 0);
    add(Kind::exitProximity, 1, 0);
    return packets;
}

void runStroke(benchmark::State& state, probe::TabletEventSink& sink,
               const std::function<void()>& afterStroke) {
    auto packets = strokeOf240Packets();
    mapping::MappingSettings settings(mapping::MappingMode::screen, 1, mapping::MapSize{1210, 834},
                                      mapping::UnitRegion::whole, std::nullopt, true, true);
    probe::SpikePenOutput output(probe::DisplayRect(0, 0, 2560, 1440), settings);
    uint32_t sequence = 0;
    uint64_t now = 1'000'000'000;
    int64_t posted = 0;
    for (auto _ : state) {
        for (auto& packet : packets) {
            packet.sequence = ++sequence;
            auto outcome = output.deliver(packet, now, sink);
            if (const auto* d = std::get_if<probe::SpikePenOutput::Delivered>(&outcome)) {
                posted += d->posted;
            }
            now += packetIntervalNanos;
        }
        afterStroke();
    }
    benchmark::DoNotOptimize(posted);
    state.counters["ns_per_packet"] = benchmark::Counter(
        static_cast<double>(packets.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PenOutputIntoRecordingSink(benchmark::State& state) {
    probe::RecordingEventSink sink;
    // The log is emptied after each stroke so memory stays flat; that is part of the figure.
    runStroke(state, sink, [&] { sink.clear(); });
}

// Three pipes standing in for the pen, pointer and keyboard devices, drained by a thread as the
// kernel would consume a uinput device's events.
class DrainedPipes {
public:
    DrainedPipes() {
        for (auto& fds : pipes) {
            if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
        }
        drainer = std::thread([this] {
            std::vector<uint8_t> buffer(1 << 16);
            pollfd fds[3];
            for (int i = 0; i < 3; ++i)
                fds[i] = {pipes[i][0], POLLIN, 0};
            while (!stopping.load(std::memory_order_relaxed)) {
                if (poll(fds, 3, 50) <= 0) continue;
                for (auto& p : fds) {
                    if (p.revents & POLLIN) {
                        ssize_t n = read(p.fd, buffer.data(), buffer.size());
                        if (n > 0) drained += static_cast<uint64_t>(n);
                    }
                }
            }
        });
    }
    ~DrainedPipes() {
        stopping = true;
        drainer.join();
        for (auto& fds : pipes) {
            close(fds[0]);
            close(fds[1]);
        }
    }
    int writeEnd(int device) const { return pipes[device][1]; }

private:
    int pipes[3][2];
    std::atomic<bool> stopping{false};
    uint64_t drained = 0;
    std::thread drainer;
};

void BM_PenOutputIntoUinputPipe(benchmark::State& state) {
    DrainedPipes pipes;
    probe::UinputEventSink::Writers writers{
        std::make_unique<probe::FdInputEventWriter>(pipes.writeEnd(0)),
        std::make_unique<probe::FdInputEventWriter>(pipes.writeEnd(1)),
        std::make_unique<probe::FdInputEventWriter>(pipes.writeEnd(2))};
    const mapping::MacDisplay displays[] = {{1, mapping::MapRect{0, 0, 2560, 1440}, true}};
    probe::UinputEventSink sink(probe::ProbeEventEncoder{}, displays, std::move(writers), nullptr);
    runStroke(state, sink, [] {});
}

}  // namespace

BENCHMARK(BM_PenOutputIntoRecordingSink);
BENCHMARK(BM_PenOutputIntoUinputPipe);

BENCHMARK_MAIN();
