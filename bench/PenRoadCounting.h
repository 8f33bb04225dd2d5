// What the pen-road benchmarks share: a recording sink that notes when it last posted, the
// allocation counters of the one thread a run measures (allocations inside the sink, which keeps
// every event, counted apart), and the percentile of a run's samples. Each benchmark is a program
// of one file: include this from that file only, since it replaces the global operator new.
#pragma once

#include "PenInputCore/RecordingEventSink.h"
#include "Platform/SerialQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace vellox::roadbench {

std::atomic<std::thread::id> countedThread{};
std::atomic<uint64_t> countedAllocations{0};
std::atomic<uint64_t> sinkAllocations{0};
thread_local bool insideSink = false;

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
        return stamp(result, handedAt);
    }
    std::optional<probe::ScreenPoint> pointerLocation() override {
        return recording.pointerLocation();
    }
    probe::SinkResult post(const probe::SyntheticInput& input) override {
        const uint64_t handedAt = queue.now();
        return stamp(recording.post(input), handedAt);
    }
    protocol::KeyModifiers heldModifiers() override { return recording.heldModifiers(); }
    probe::SinkResult type(const probe::TypingStroke& stroke) override {
        const uint64_t handedAt = queue.now();
        return stamp(recording.type(stroke), handedAt);
    }
    probe::SinkResult scroll(const probe::ScrollWheelInput& input) override {
        const uint64_t handedAt = queue.now();
        return stamp(recording.scroll(input), handedAt);
    }

    probe::RecordingEventSink recording;
    std::atomic<uint64_t> posts{0};
    std::atomic<uint64_t> postedAt{0};

private:
    probe::SinkResult stamp(probe::SinkResult result, uint64_t handedAt) {
        postedAt.store(handedAt, std::memory_order_relaxed);
        posts.fetch_add(1, std::memory_order_release);
        return result;
    }
    platform::SerialQueue& queue;
};

// Spins until a stamp of this send is there: the count has moved past `before` and the stamp is
// not older than sentAt (a stamp of an earlier send that lands after `before` was read is not this
// one's). The stamp, or nothing once giveUpAfter nanoseconds of `now` have passed (0: never).
template <typename Now>
std::optional<uint64_t> awaitStamp(const std::atomic<uint64_t>& count, uint64_t before,
                                   const std::atomic<uint64_t>& stampedAt, uint64_t sentAt,
                                   Now&& now, uint64_t giveUpAfter = 0) {
    uint64_t stamp = 0;
    while (count.load(std::memory_order_acquire) == before ||
           (stamp = stampedAt.load(std::memory_order_relaxed)) < sentAt) {
        if (giveUpAfter != 0 && now() - sentAt > giveUpAfter) return std::nullopt;
    }
    return stamp;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size()));
    return values[std::min(rank, values.size() - 1)];
}

}  // namespace vellox::roadbench

// Counts allocations on the measured thread while a run is measured.
void* operator new(std::size_t size) {
    using namespace vellox::roadbench;
    if (countedThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        (insideSink ? sinkAllocations : countedAllocations).fetch_add(1, std::memory_order_relaxed);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
