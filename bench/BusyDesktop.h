// What the pen-road benchmarks share to measure the pen on a busy desktop: one busy-loop thread
// per CPU of the benchmark's affinity (as a compile or a game keeps them busy), and the receiver's
// thread raised the way the program raises it. Include from one benchmark file only.
#pragma once

#include "Platform/SerialQueue.h"
#include "Platform/ThreadPriority.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vellox::roadbench {

// Busy loops at normal priority, one pinned to each CPU this process may run on, until destroyed.
class BusyDesktop {
public:
    BusyDesktop() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            threads.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                volatile uint64_t spins = 0;
                while (!stopping.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
        }
    }
    ~BusyDesktop() {
        stopping = true;
        for (std::thread& thread : threads)
            thread.join();
    }
    BusyDesktop(const BusyDesktop&) = delete;
    BusyDesktop& operator=(const BusyDesktop&) = delete;

    int loops() const { return static_cast<int>(threads.size()); }

private:
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

// The desktop a case runs on: quiet or busy, and whether the receiver's thread asks for
// real-time as the program's does (RealtimeKit on the system bus, else sched_setscheduler, else
// a raised nice level).
struct DesktopCase {
    bool busy = false;
    bool realtime = false;

    // From the case's arguments from `first` on: busy, then real-time.
    static DesktopCase of(const benchmark::State& state, int first = 0) {
        return {state.range(first) != 0, state.range(first + 1) != 0};
    }
};

// Raises `queue`'s thread for the pen's road, says on standard error how, and returns the grant.
inline platform::ThreadPriorityGrant raisePenRoad(platform::SerialQueue& queue) {
    platform::RealtimeKitThreadPriority priority(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    platform::ThreadPriorityGrant grant;
    queue.runSync([&] { grant = priority.raiseCurrentThread(platform::ThreadRole::penRoad); });
    return grant;
}

// Raises the thread of a queue that stands for the iPad: on the desk it is another machine,
// which a busy desktop does not slow, so its side of the road is kept off the measurement.
inline void raiseOtherMachine(platform::SerialQueue& queue) {
    platform::RealtimeKitThreadPriority priority({});
    queue.runSync([&] { (void)priority.raiseCurrentThread(platform::ThreadRole::penRoad); });
}

// The counters and label a case reports about its desktop and the priority its receiver got (no
// grant: it did not ask, and ran at normal priority).
inline void reportDesktop(benchmark::State& state, const DesktopCase& desktop, int busyLoops,
                          const platform::ThreadPriorityGrant* grant) {
    state.counters["busy_loops"] = busyLoops;
    std::string label = desktop.busy ? "busy desktop" : "quiet";
    using Kind = platform::ThreadPriorityGrant::Kind;
    state.counters["realtime"] = grant && grant->kind == Kind::realtime;
    if (!grant || grant->kind == Kind::unchanged)
        label += grant ? ", real-time refused: normal priority" : ", normal priority";
    else if (grant->kind == Kind::realtime)
        label += ", real-time " + std::to_string(grant->level);
    else
        label += ", real-time refused: nice " + std::to_string(grant->level);
    state.SetLabel(label);
}

}  // namespace vellox::roadbench
