// One Wi-Fi pen datagram on the Mac: read it in place and run it through the freshness check, the
// work the link session does for every datagram. Steady state at 240 Hz: the freshness baseline
// holds two seconds of offsets (its 256-entry capacity). Reported per datagram.
#include "LinkFraming/SpikePacket.h"
#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxLink/PenDatagramView.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

using namespace vellox;
using link::DatagramFreshness;
using link::PenDatagram;

namespace {

constexpr uint64_t intervalNanos = 1'000'000'000 / 240;

std::vector<uint8_t> penPacket(float x) {
    framing::SpikePacket packet;
    packet.kind = framing::SpikePacket::Kind::contact;
    packet.x = x;
    packet.y = 0.5f;
    packet.pressure = 0.4f;
    return packet.encode();
}

// A datagram whose sequence number and send time are rewritten in place for each step, so every
// step decodes a fresh sample without encoding one. Copies keep their ages, so they stay valid.
std::vector<uint8_t> datagram(std::size_t copies) {
    std::optional<std::vector<PenDatagram::Earlier>> history;
    const uint64_t sequence = 10;
    const uint64_t sentAt = 1'000'000'000;
    if (copies > 0) {
        history.emplace();
        for (uint64_t i = 1; i <= copies; ++i) {
            history->push_back({sequence - i, sentAt - i * intervalNanos, penPacket(0.1f * i)});
        }
    }
    return PenDatagram(sequence, sentAt, penPacket(0.5f), history).encoded();
}

void stamp(std::vector<uint8_t>& bytes, uint64_t sequence, uint64_t sentAt) {
    for (int i = 0; i < 8; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
        bytes[12 + i] = static_cast<uint8_t>(sentAt >> (8 * i));
    }
}

// step: how far the sequence number moves per datagram; 2 loses every other datagram, so each
// arriving one fills in a sample from its copies.
void decodeAndAdmit(benchmark::State& state, std::size_t copies, uint64_t step) {
    auto bytes = datagram(copies);
    DatagramFreshness freshness;
    uint64_t sequence = 10;
    uint64_t sentAt = 1'000'000'000;
    uint64_t delivered = 0;
    for (auto _ : state) {
        sequence += step;
        sentAt += step * intervalNanos;
        // The Mac's clock runs 49 s ahead; a little jitter on top.
        const uint64_t receivedAt = sentAt + 49'000'000'000 + (sequence % 7) * 100'000;
        stamp(bytes, sequence, sentAt);
        const auto pen = link::PenDatagramView::decode(bytes);
        if (pen.hasHistory()) {
            const auto history = pen.history();
            std::array<DatagramFreshness::Copy, PenDatagram::earlierLimit> earlier;
            for (std::size_t i = 0; i < history.size(); ++i) {
                earlier[i] = {history[i].sequence, history[i].sentAt};
            }
            std::array<DatagramFreshness::Recovered, PenDatagram::earlierLimit> recovered;
            const auto judgement =
                freshness.admit(pen.sequence(), pen.sentAt(), receivedAt,
                                std::span(earlier.data(), history.size()), recovered);
            delivered += judgement.recoveredCount +
                         std::holds_alternative<DatagramFreshness::Deliver>(judgement.verdict);
        } else {
            auto verdict = freshness.admit(pen.sequence(), pen.sentAt(), receivedAt);
            delivered += std::holds_alternative<DatagramFreshness::Deliver>(verdict);
        }
        benchmark::DoNotOptimize(delivered);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["baseline"] = static_cast<double>(freshness.baselineSize());
    state.counters["late"] = static_cast<double>(freshness.counters().late);
}

void plainDatagram(benchmark::State& state) {
    decodeAndAdmit(state, 0, 1);
}
BENCHMARK(plainDatagram);

void threeCopiesNoLoss(benchmark::State& state) {
    decodeAndAdmit(state, 3, 1);
}
BENCHMARK(threeCopiesNoLoss);

void threeCopiesEveryOtherLost(benchmark::State& state) {
    decodeAndAdmit(state, 3, 2);
}
BENCHMARK(threeCopiesEveryOtherLost);

// The decoders alone, for comparison: the owning one copies every pen packet.
void decodeOnly(benchmark::State& state) {
    const auto bytes = datagram(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PenDatagram::decode(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decodeOnly)->Arg(0)->Arg(3);

void decodeInPlaceOnly(benchmark::State& state) {
    const auto bytes = datagram(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(link::PenDatagramView::decode(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decodeInPlaceOnly)->Arg(0)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
