// The per-sample work on the receiver queue for Wi-Fi pen input: admitting a sample to the playout
// buffer with a full history (the automatic and smoothest targets sort up to 1024 values), and
// recording it in the quality sampler; plus the pen window built every 2 s from 2048 samples.
#include "VelloxLink/LinkQualitySampler.h"
#include "VelloxLink/PenPlayout.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace vellox::link;

namespace {

constexpr uint64_t sampleSpacing = 4'000'000;  // 240 Hz
constexpr uint64_t start = 10'000'000'000;

// Excess delays with a little structure: mostly small, now and then late.
uint64_t excessFor(uint64_t i) {
    return (i * 2'654'435'761u) % 9'000'000 + (i % 50 == 0 ? 30'000'000 : 0);
}

void admitSample(benchmark::State& state) {
    PenPlayout<int> playout(static_cast<PenSmoothing>(state.range(0)));
    uint64_t i = 0;
    uint64_t now = start;
    // Fill the history to its 1024 entries first (3 s of samples at 240 Hz would be 720; pack
    // them tighter so the window is full).
    for (; i < 1024; ++i) {
        now += 1'000'000;
        playout.admit(0, PenSampleTiming{now, excessFor(i)}, false, now, now);
        playout.drain(now + 100'000'000);
    }
    for (auto _ : state) {
        now += sampleSpacing;
        auto out =
            playout.admit(static_cast<int>(i), PenSampleTiming{now, excessFor(i)}, false, now, now);
        benchmark::DoNotOptimize(out);
        auto drained = playout.drain(now + 1'000'000);
        benchmark::DoNotOptimize(drained);
        ++i;
    }
}
BENCHMARK(admitSample)->Arg(1)->Arg(2)->ArgName("smoothing");

void recordSample(benchmark::State& state) {
    LinkQualitySampler sampler;
    uint64_t i = 0;
    for (auto _ : state) {
        sampler.record(i * sampleSpacing, excessFor(i), start + i * sampleSpacing);
        ++i;
    }
    benchmark::DoNotOptimize(sampler.sampleCount());
}
BENCHMARK(recordSample);

void penWindow(benchmark::State& state) {
    LinkQualitySampler sampler;
    for (uint64_t i = 0; i < 2048; ++i) {
        // Every 40th sample arrives late, so the window has stalls to list.
        const uint64_t arrival = start + i * 2'000'000 + (i % 40 == 0 ? 20'000'000 : 0);
        sampler.record(i * 2'000'000, excessFor(i), arrival);
    }
    DatagramFreshness::Counters counters;
    const uint64_t now = start + uint64_t{2048} * 2'000'000;
    for (auto _ : state) {
        auto window = sampler.penWindow(now, counters);
        benchmark::DoNotOptimize(window);
    }
}
BENCHMARK(penWindow);

}  // namespace

BENCHMARK_MAIN();
