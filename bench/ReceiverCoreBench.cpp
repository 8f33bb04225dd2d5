// One pen packet through the receiver core's datagram entry into the in-memory recording sink:
// dispatch, arbiter, pen output, mapping, encoding and posting, at the pen's 240 Hz and 480 Hz.
// Each packet is timed on its own (ns_p50, ns_p99), and heap allocations are counted by a global
// operator new: those of the core's own road (allocs_per_packet, expected 0 in steady state) apart
// from those the recording sink makes to keep its log (sink_allocs_per_packet).
#include "PenInputCore/RecordingEventSink.h"
#include "PenInputCore/SpikeReceiverCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

using namespace vellox;

namespace {

bool counting = false;
bool insideSink = false;
uint64_t coreAllocations = 0;
uint64_t sinkAllocations = 0;

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (counting) ++(insideSink ? sinkAllocations : coreAllocations);
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

// Runs f with its allocations filed under the sink.
template <typename F> auto inside(F f) {
    struct Guard {
        Guard() { insideSink = true; }
        ~Guard() { insideSink = false; }
    } guard;
    return f();
}

// Forwards to the recording sink and files the allocations made inside it under the sink.
class AttributingSink final : public probe::TabletEventSink {
public:
    explicit AttributingSink(std::shared_ptr<probe::RecordingEventSink> inner)
        : inner(std::move(inner)) {}

    probe::SinkResult post(const probe::ProbeEvent& event) override {
        return inside([&] { return inner->post(event); });
    }
    std::optional<probe::ScreenPoint> pointerLocation() override {
        return inside([&] { return inner->pointerLocation(); });
    }
    probe::SinkResult post(const probe::SyntheticInput& input) override {
        return inside([&] { return inner->post(input); });
    }
    std::optional<protocol::KeyModifiers> heldModifiers() override {
        return inside([&] { return inner->heldModifiers(); });
    }
    probe::SinkResult type(const probe::TypingStroke& stroke) override {
        return inside([&] { return inner->type(stroke); });
    }
    probe::SinkResult scroll(const probe::ScrollWheelInput& input) override {
        return inside([&] { return inner->scroll(input); });
    }

    std::shared_ptr<probe::RecordingEventSink> inner;
};

struct Endpoint {
    int id = 0;
    bool operator==(const Endpoint&) const = default;
};

// Hover in, a curved stroke with a pressure swell, lift, hover away, exit: 240 packets, encoded
// once with their sequence numbers patched in place per stroke.
std::vector<std::vector<uint8_t>> strokeOf240Packets() {
    std::vector<std::vector<uint8_t>> packets;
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
        packets.push_back(packet.encode());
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

void setSequence(std::vector<uint8_t>& packet, uint32_t sequence) {
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
}

double percentile(std::vector<double>& samples, double p) {
    const auto rank = static_cast<std::size_t>(std::ceil(p * samples.size()));
    auto nth = samples.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(rank, 1) - 1);
    std::nth_element(samples.begin(), nth, samples.end());
    return *nth;
}

void BM_PenPacketThroughTheCore(benchmark::State& state) {
    const uint64_t intervalNanos = 1'000'000'000 / static_cast<uint64_t>(state.range(0));
    auto recording = std::make_shared<probe::RecordingEventSink>();
    auto sink = std::make_shared<AttributingSink>(recording);
    probe::SpikeReceiverCore<Endpoint> core(probe::SpikeReceiverLimits{}, sink,
                                            probe::defaultAllowedApps(),
                                            probe::DisplayRect(0, 0, 2560, 1440));
    core.setDisplays(probe::DisplayRect(0, 0, 2560, 1440), mapping::MapRect{0, 0, 2560, 1440});
    const Endpoint iPad{1};
    uint64_t now = 1'000'000'000;
    core.admit(iPad, now, probe::SpikeLinkRoute::usb);
    auto mappingBytes =
        framing::MappingConfig::make(mapping::MappingMode::screen, 1, {1210, 834}, std::nullopt)
            ->encode();
    core.handleDatagram(mappingBytes, iPad, now);

    auto packets = strokeOf240Packets();
    uint32_t sequence = 0;
    auto runStroke = [&](std::vector<double>* samples) {
        for (auto& packet : packets) {
            setSequence(packet, ++sequence);
            now += intervalNanos;
            const auto start = std::chrono::steady_clock::now();
            auto result = core.handleDatagram(packet, iPad, now);
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(result);
            if (samples) {
                samples->push_back(std::chrono::duration<double, std::nano>(end - start).count());
            }
        }
        // The log is emptied after each stroke so memory stays flat (the sink's own cost).
        inside([&] {
            recording->clear();
            return 0;
        });
    };
    runStroke(nullptr);  // warm-up: the first session, the log's first growth

    std::vector<double> samples;
    samples.reserve(1 << 22);
    uint64_t packetsRun = 0;
    coreAllocations = sinkAllocations = 0;
    for (auto _ : state) {
        if (samples.size() + packets.size() > samples.capacity()) samples.clear();
        counting = true;
        runStroke(&samples);
        counting = false;
        packetsRun += packets.size();
    }
    state.counters["ns_p50"] = percentile(samples, 0.50);
    state.counters["ns_p99"] = percentile(samples, 0.99);
    state.counters["ns_max"] = *std::max_element(samples.begin(), samples.end());
    state.counters["allocs_per_packet"] =
        static_cast<double>(coreAllocations) / static_cast<double>(packetsRun);
    state.counters["sink_allocs_per_packet"] =
        static_cast<double>(sinkAllocations) / static_cast<double>(packetsRun);
    state.counters["sessions"] = static_cast<double>(core.stats().sessions);
    state.counters["packets"] = static_cast<double>(packetsRun);
    state.SetItemsProcessed(static_cast<int64_t>(packetsRun));
}

}  // namespace

BENCHMARK(BM_PenPacketThroughTheCore)->Arg(240)->Arg(480)->ArgName("hz");

BENCHMARK_MAIN();
