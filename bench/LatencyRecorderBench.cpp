// The delay recorder on Display mode's path: one record per frame stage (must stay constant time
// once the ring is full), and the summary taken once per report window over a full ring.
#include "TabletProtocol/LatencyRecorder.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using vellox::protocol::LatencyRecorder;

namespace {

// A cheap spread of delays between 1 and about 65 ms.
uint64_t delay(uint64_t i) {
    return 1'000'000 + (i * 2654435761u) % 64'000'000;
}

void recordIntoFullRing(benchmark::State& state) {
    LatencyRecorder recorder(state.range(0));
    uint64_t i = 0;
    for (int64_t n = 0; n < state.range(0); ++n)
        recorder.record(delay(i++));
    for (auto _ : state) {
        recorder.record(delay(i++));
        benchmark::DoNotOptimize(recorder);
    }
}
BENCHMARK(recordIntoFullRing)->Arg(256)->Arg(65536);

void summaryOfFullRing(benchmark::State& state) {
    LatencyRecorder recorder(state.range(0));
    for (int64_t n = 0; n < state.range(0); ++n)
        recorder.record(delay(static_cast<uint64_t>(n)));
    for (auto _ : state)
        benchmark::DoNotOptimize(recorder.summary());
}
BENCHMARK(summaryOfFullRing)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
