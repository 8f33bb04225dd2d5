// What the pen-road benchmarks share: a recording sink that notes when it last posted, the
// allocation counters of the one thread a run measures (allocations inside the sink, which keeps
// every event, counted apart), and the percentile of a run's samples. Each benchmark is a program
// of one file: include this from that file only, since it replaces the global operator new.
#pragma once

#include "PenInputCore/RecordingEventSink.h"
#include "Platform/SerialQueue.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace vellox::roadbench {

std::atomic<std::thread::id> countedThread{};
std::atomic<uint64_t> countedAllocations{0};
std::atomic<uint64_t> sinkAllocations{0};
thread_local bool insideSink = false;

uint64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// An instant one thread leaves (a sample posted, read or echoed) and the bench's driver waits for.
// The driver hands its sample over and blocks in the kernel for the mark alone, rather than
// spinning (which holds a core the receiver may wake on) or waiting for the hand-over first (whose
// wake would land while the sample is on its way); the wake costs the marking thread a system
// call after its instant is taken, outside every measured span.
class Stamps {
public:
    void mark(uint64_t at) {
        at_.store(at, std::memory_order_relaxed);
        count_.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), FUTEX_WAKE_PRIVATE, INT_MAX,
                nullptr, nullptr, 0);
    }
    uint32_t count() const { return count_.load(std::memory_order_acquire); }

    // The instant of a mark made after `before` was read and not older than sentAt, which the
    // sending thread sets before it sends (a mark while it is still 0, or older than it, is an
    // earlier send's that landed after `before` was read), or nothing once giveUpAfter nanoseconds
    // have passed since the call (0: never).
    std::optional<uint64_t> await(uint32_t before, const std::atomic<uint64_t>& sentAt,
                                  uint64_t giveUpAfter = 0) {
        const uint64_t calledAt = monotonicNow();
        for (;;) {
            const uint32_t seen = count_.load(std::memory_order_acquire);
            if (seen != before) {
                const uint64_t at = at_.load(std::memory_order_relaxed);
                const uint64_t sent = sentAt.load(std::memory_order_acquire);
                if (sent != 0 && at >= sent) return at;
                before = seen;
            }
            timespec wait{1, 0};
            if (giveUpAfter != 0) {
                const uint64_t waited = monotonicNow() - calledAt;
                if (waited > giveUpAfter) return std::nullopt;
                const uint64_t left = giveUpAfter - waited;
                wait = {static_cast<time_t>(left / 1'000'000'000u),
                        static_cast<long>(left % 1'000'000'000u)};
            }
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), FUTEX_WAIT_PRIVATE, before,
                    &wait, nullptr, 0);
        }
    }

private:
    std::atomic<uint32_t> count_{0};
    std::atomic<uint64_t> at_{0};
};

// Posts into a recording sink, remembering when the last post happened: when the event was handed
// to the sink, since the recording's own work (it keeps every event in a log that grows and
// allocates) is this bench's, not the receiver's, and not what the program's sink does.
class TimedSink final : public probe::TabletEventSink {
public:
    explicit TimedSink(platform::SerialQueue& queue) : queue(queue) {}
    probe::SinkResult post(const probe::ProbeEvent& event) override {
        const uint64_t handedAt = queue.now();
        insideSink = true;
        const probe::SinkResult result = recording.post(event);
        insideSink = false;
        posted.mark(handedAt);
        return result;
    }
    std::optional<probe::ScreenPoint> pointerLocation() override {
        return recording.pointerLocation();
    }
    probe::SinkResult post(const probe::SyntheticInput& input) override {
        const uint64_t handedAt = queue.now();
        const probe::SinkResult result = recording.post(input);
        posted.mark(handedAt);
        return result;
    }
    std::optional<protocol::KeyModifiers> heldModifiers() override {
        return recording.heldModifiers();
    }
    probe::SinkResult type(const probe::TypingStroke& stroke) override {
        const uint64_t handedAt = queue.now();
        const probe::SinkResult result = recording.type(stroke);
        posted.mark(handedAt);
        return result;
    }
    probe::SinkResult scroll(const probe::ScrollWheelInput& input) override {
        const uint64_t handedAt = queue.now();
        const probe::SinkResult result = recording.scroll(input);
        posted.mark(handedAt);
        return result;
    }

    probe::RecordingEventSink recording;
    Stamps posted;

private:
    platform::SerialQueue& queue;
};

// Where a road's two ends run: the sending end (the iPad's queue, or the floor's writer) on the
// first CPU of the benchmark's affinity, the receiving end (the receiver's queue, or the floor's
// reader) on the second. On the desk the iPad is another machine: its thread going on with its
// own work after a send never holds the core the receiver wakes on, in the pen's case or the
// floor's alike; and the pen and its floor wake on the same core, which on a virtual machine is
// the same virtual CPU, so neither is woken from a deeper sleep or a busier host than the other.
// Nothing is changed where the affinity has a single CPU.
enum class RoadEnd { sending, receiving, anywhere };

// The CPUs the benchmark was given, read once as it starts (threads inherit a pinned parent's).
const cpu_set_t benchmarkCpus = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) CPU_ZERO(&allowed);
    return allowed;
}();

inline void pinCurrentThread(RoadEnd end) {
    if (CPU_COUNT(&benchmarkCpus) < 2) return;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int index = 0;  // among the benchmark's CPUs
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &benchmarkCpus)) continue;
        if (end == RoadEnd::anywhere || (end == RoadEnd::sending && index == 0) ||
            (end == RoadEnd::receiving && index == 1))
            CPU_SET(cpu, &chosen);
        ++index;
    }
    pthread_setaffinity_np(pthread_self(), sizeof chosen, &chosen);
}

// How busy a queue's thread kept its core while the pen was driven: its CPU time (polling
// included) per wall time over the stretches between start() and stop(), in percent of one core.
// Called on the driving thread.
class QueueCpuShare {
public:
    explicit QueueCpuShare(platform::SerialQueue& queue) : queue(queue) {}
    void start() {
        cpuAt = cpuNanos();
        wallAt = monotonicNow();
    }
    void stop() {
        if (wallAt == 0) return;
        wall += monotonicNow() - wallAt;
        cpu += cpuNanos() - cpuAt;
        wallAt = 0;
    }
    double percent() const {
        return wall == 0 ? 0 : 100.0 * static_cast<double>(cpu) / static_cast<double>(wall);
    }

private:
    uint64_t cpuNanos() const {
        timespec now{};
        queue.runSync([&] { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now); });
        return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
               static_cast<uint64_t>(now.tv_nsec);
    }

    platform::SerialQueue& queue;
    uint64_t cpuAt = 0;
    uint64_t wallAt = 0;
    uint64_t cpu = 0;
    uint64_t wall = 0;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size()));
    return values[std::min(rank, values.size() - 1)];
}

}  // namespace vellox::roadbench

// Counts allocations on the measured thread while a run is measured. The replacements are never
// inlined: inlined, a new is a malloc() and a delete a free() in their callers, which gcc pairs
// with the other side's operator and takes for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    using namespace vellox::roadbench;
    if (countedThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        (insideSink ? sinkAllocations : countedAllocations).fetch_add(1, std::memory_order_relaxed);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
