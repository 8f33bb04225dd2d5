// The pen's road inside the receiver for one second of a 240 Hz stroke: decode each 36-byte
// packet, translate it into pen actions, map its point onto the display. Reported per packet.
#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/SpikeTranslator.h"
#include "TabletMapping/PenMapper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace vellox;

namespace {

constexpr int rateHz = 240;
// Integer division drops the fraction: 1,000,000,000 / 240 gives 4,166,666 ns, so 240 steps fall
// 160 ns short of a full second.
constexpr uint64_t packetIntervalNanos = 1'000'000'000 / rateHz;

// One second of pen: hover in, a curved stroke with a pressure swell, lift, hover away, exit.
std::vector<std::vector<uint8_t>> strokeOf240Packets() {
    std::vector<std::vector<uint8_t>> packets;
    uint32_t sequence = 1;
    auto add = [&](framing::SpikePacket::Kind kind, double t, float pressure) {
        framing::SpikePacket packet;
        packet.sequence = sequence++;
        packet.kind = kind;
        // With t from 0 to 1, x runs from 0.2 to 0.8 while y swings one full sine around 0.5, so
        // both stay within 0.2 to 0.8.
        packet.x = static_cast<float>(0.2 + 0.6 * t);
        packet.y = static_cast<float>(0.5 + 0.3 * std::sin(t * 6.283));
        packet.pressure = pressure;
        packet.tiltX = 0.3f;
        packet.tiltY = -0.2f;
        packet.rotationDegrees = static_cast<float>(t * 90);
        packet.stroke = kind == framing::SpikePacket::Kind::contact ? 1 : 0;
        packets.push_back(packet.encode());
    };
    using Kind = framing::SpikePacket::Kind;
    // The phases must add up to the 240 packets of the name: 24 hovers, 192 contacts, 1 lift, 22
    // hovers and 1 exit.
    for (int i = 0; i < 24; ++i)
        add(Kind::hover, 0, 0);
    for (int i = 0; i < 192; ++i) {
        // Dividing by 191 rather than 192 makes the last contact land on t = 1, the point where
        // the lift and the hovers after it stay.
        double t = i / 191.0;
        add(Kind::contact, t, static_cast<float>(0.2 + 0.6 * std::sin(t * 3.1416)));
    }
    add(Kind::lift, 1, 0);
    for (int i = 0; i < 22; ++i)
        add(Kind::hover, 1, 0);
    add(Kind::exitProximity, 1, 0);
    return packets;
}

void runRoad(benchmark::State& state, const mapping::MappingSettings& settings) {
    // Encoded once ahead of the timed loop, so the figure leaves out the cost of building the
    // stroke.
    const auto packets = strokeOf240Packets();
    const mapping::PointerProvider pointer = [] {
        return std::optional<mapping::MapPoint>(mapping::MapPoint{800, 450});
    };
    for (auto _ : state) {
        // Translator and mapper start afresh for each stroke, since the same bytes come round
        // again with sequence numbers 1 to 240 and the clock goes back to its start. Their
        // construction is therefore timed too.
        probe::SpikeTranslator translator;
        mapping::PenMapper mapper({0, 0, 2560, 1440}, settings);
        uint64_t now = 1'000'000'000;
        for (const auto& bytes : packets) {
            auto packet = framing::SpikePacket::decodeOrNil(bytes);
            auto outcome = translator.translate(*packet);
            benchmark::DoNotOptimize(outcome);
            // Only contact packets count as touching; the lift is mapped like a hover.
            const bool touching = packet->kind == framing::SpikePacket::Kind::contact;
            auto point = mapper.mapRelative(touching, now, pointer, packet->x, packet->y);
            benchmark::DoNotOptimize(point);
            // Simulated time: the mapper is told of a 240 Hz pace although packets follow each
            // other without a wait.
            now += packetIntervalNanos;
        }
    }
    // The rate counts 240 packets for every iteration, and inverting it gives time per packet in
    // seconds: 24 µs a stroke comes to 1e-7, shown as 100n.
    state.counters["ns_per_packet"] = benchmark::Counter(
        static_cast<double>(packets.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PenRoadScreenMode(benchmark::State& state) {
    mapping::MappingSettings settings(mapping::MappingMode::screen, 1, mapping::MapSize{1210, 834},
                                      mapping::UnitRegion::whole, std::nullopt, true, true);
    runRoad(state, settings);
}

void BM_PenRoadMouseMode(benchmark::State& state) {
    // Differs from the screen case in the mode and the second argument alone, so the two figures
    // compare the mapping over one and the same stroke.
    mapping::MappingSettings settings(mapping::MappingMode::mouse, 1.5, mapping::MapSize{1210, 834},
                                      mapping::UnitRegion::whole, std::nullopt, true, true);
    runRoad(state, settings);
}

}  // namespace

BENCHMARK(BM_PenRoadScreenMode);
BENCHMARK(BM_PenRoadMouseMode);

BENCHMARK_MAIN();
