// What the pen benchmarks of both routes do alike in one case: the pace the pen is driven at, its
// one-way floor taken in the same run at that pace and priority, the warm-up, and what is kept and
// reported (the pen's delays and those from the iPad's send call, their split at the receiver's
// stages, the receiver thread's share of a core, the allocations on its thread). The case itself
// sets up its route, hands each sample over and reads the stamps. Include from one benchmark file
// only.
//
// At the Pencil's pace a sample goes every 1/240 s, and the floor's sample half a period after
// each, so that each finds its reader asleep as a pen drawing steadily finds the receiver. Back to
// back, a sample goes as soon as the last one was posted, and the floor is taken in slices of
// floorSliceSamples between the pen's (BENCHMARK arguments: hz 240 or 0).
#pragma once

#include "bench/BusyDesktop.h"
#include "bench/OneWayFloor.h"
#include "bench/PenRoadCounting.h"

#include "Platform/SerialQueue.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::roadbench {

// The Pencil's pace, and how many samples a paced case takes (20 s).
constexpr uint64_t penGapNanos = 1'000'000'000 / 240;
constexpr int64_t pacedSamples = 4800;
// Samples driven before anything is counted.
constexpr int64_t warmup = 200;
// Quiet, a pen case's p99 is held to this many times its floor's; busy with real-time granted,
// to an absolute bound.
constexpr double penGoalRatio = 1.5;
constexpr double busyRealtimeGoalMicros = 300;

inline void sleepUntil(uint64_t at) {
    const timespec deadline{static_cast<time_t>(at / 1'000'000'000),
                            static_cast<long>(at % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

// Runs on the benchmark's thread, which drives the samples.
class PenCase {
public:
    // `unit` names a sample in the allocation counters ("packet", "datagram"); `splits` names the
    // stages the pen's time is split at, in order.
    PenCase(platform::SerialQueue& receiverQueue, FloorRoute route, std::size_t floorBytes,
            bool realtime, bool paced, std::string unit, std::vector<std::string> splits)
        : paced(paced), unit(std::move(unit)), receiverCpu(receiverQueue),
          floor(route, floorBytes, realtime) {
        for (auto& name : splits)
            splits_.push_back({std::move(name), {}});
        // Paced, the driver sends the floor's samples in between the pen's: it stays where the
        // iPad's end of the road runs.
        if (paced) pinCurrentThread(RoadEnd::sending);
        nextSample = monotonicNow();
    }
    ~PenCase() { pinCurrentThread(RoadEnd::anywhere); }
    PenCase(const PenCase&) = delete;
    PenCase& operator=(const PenCase&) = delete;

    // Before each sample is handed over: the floor's turn since the last sample, the start of the
    // counting after the warm-up, and, paced, the wait for this sample's turn.
    void beforeSample() {
        if (step == warmup) {
            allocationsBefore = countedAllocations.load();
            sinkAllocationsBefore = sinkAllocations.load();
            receiverCpu.start();
        }
        if (paced) {
            if (step > 0) {
                sleepUntil(nextSample + penGapNanos / 2);
                floor.sampleOnce();
            }
            nextSample += penGapNanos;
            sleepUntil(nextSample);
        } else if (step > 0 && step % floorSliceSamples == 0) {
            receiverCpu.stop();
            floor.measure(floorSliceSamples);
            if (step > warmup) receiverCpu.start();
        }
        ++step;
    }

    // The pen's delay, from the wire to the posted event, and from the iPad's send call.
    void keep(double seconds, double fromSend) {
        delays.push_back(seconds);
        fromSend_.push_back(fromSend);
    }
    // The pen's time up to the stage `index` of the splits named at construction, or from it on.
    void keepSplit(std::size_t index, double seconds) { splits_[index].seconds.push_back(seconds); }
    // A sample whose stamps belong to another packet, or that never came.
    void unstamped() { ++unstamped_; }
    void lost() { ++lost_; }

    int64_t stepsTaken() const { return step; }
    const std::vector<double>& penDelays() const { return delays; }

    // Stops the counting and reports every figure (after the case's own reportDesktop). `held`:
    // the case is held to the goals (a case that delays the pen on purpose is not).
    void report(benchmark::State& state, const DesktopCase& desktop, bool realtimeGranted,
                bool held = true) {
        receiverCpu.stop();
        if (!paced && delays.size() > floor.delays().size())
            floor.measure(static_cast<int64_t>(delays.size() - floor.delays().size()));
        reportAgainstFloor(state, delays, floor.delays());
        if (delays.empty()) return;
        if (held && !desktop.busy) state.counters["goal_p99_over_floor"] = penGoalRatio;
        if (held && desktop.busy && realtimeGranted)
            state.counters["goal_p99_us"] = busyRealtimeGoalMicros;
        state.counters["p50_us"] = percentile(delays, 0.50) * 1e6;
        state.counters["p99_us"] = percentile(delays, 0.99) * 1e6;
        state.counters["from_send_p50_us"] = percentile(fromSend_, 0.50) * 1e6;
        state.counters["from_send_p99_us"] = percentile(fromSend_, 0.99) * 1e6;
        state.counters["unstamped"] = static_cast<double>(unstamped_);
        state.counters["lost"] = static_cast<double>(lost_);
        state.counters["receiver_cpu_percent"] = receiverCpu.percent();
        for (const auto& [name, seconds] : splits_) {
            if (seconds.empty()) continue;
            state.counters[name + "_p50_us"] = percentile(seconds, 0.50) * 1e6;
            state.counters[name + "_p99_us"] = percentile(seconds, 0.99) * 1e6;
        }
        if (!splits_.empty())
            state.counters["split_share"] = static_cast<double>(splits_.front().seconds.size()) /
                                            static_cast<double>(delays.size());
        const auto measured = static_cast<double>(std::max<int64_t>(step - warmup, 1));
        state.counters["allocs_per_" + unit] =
            static_cast<double>(countedAllocations.load() - allocationsBefore) / measured;
        state.counters["sink_allocs_per_" + unit] =
            static_cast<double>(sinkAllocations.load() - sinkAllocationsBefore) / measured;
    }

private:
    struct Split {
        std::string name;
        std::vector<double> seconds;
    };

    bool paced;
    std::string unit;
    QueueCpuShare receiverCpu;
    OneWayFloor floor;
    std::vector<Split> splits_;
    std::vector<double> delays;
    std::vector<double> fromSend_;
    uint64_t nextSample = 0;
    uint64_t allocationsBefore = 0;
    uint64_t sinkAllocationsBefore = 0;
    int64_t step = 0;
    int64_t unstamped_ = 0;
    int64_t lost_ = 0;
};

}  // namespace vellox::roadbench
