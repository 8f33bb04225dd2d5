#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "TabletProtocol/LatencyRecorder.h"
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WireProtocol.h"

namespace vellox::protocol {

// What a full lane queue does with a new element.
enum class OverflowPolicy : uint8_t {
    // Refuse the new element and keep what is queued; the owner should end the session.
    closeSession,
    // Discard the oldest element to make room.
    dropOldest,
};

// How many messages may wait on a lane, what a full lane does and how old a waiting message may
// become before it is no longer worth sending.
struct LanePolicy {
    int64_t maxQueued = 1;
    OverflowPolicy overflow = OverflowPolicy::closeSession;
    std::optional<uint64_t> maxAgeNanoseconds;

    // Never fails: a maxQueued below 1 becomes 1.
    LanePolicy(int64_t maxQueued, OverflowPolicy overflow,
               std::optional<uint64_t> maxAgeNanoseconds);

    // The rules each lane is sent under.
    static LanePolicy standard(Lane lane);

    bool operator==(const LanePolicy&) const = default;
};

// A first-in, first-out queue of one lane's outgoing elements under its policy, measuring how long
// delivered elements waited. A plain value: its owner serialises access.
template <class Element> class LaneQueue {
public:
    enum class EnqueueResult : uint8_t { enqueued, enqueuedDroppingOldest, refusedFull };

    struct Dequeued {
        Element element;
        uint64_t ageNanoseconds = 0;
        bool operator==(const Dequeued&) const = default;
    };

    // The age recorder's capacity is clamped to 1...65536 as the recorder does.
    LaneQueue(LanePolicy policy, int64_t ageCapacity) : policy_(policy), ages_(ageCapacity) {}

    int64_t count() const { return static_cast<int64_t>(entries_.size()); }

    EnqueueResult enqueue(Element element, MonotonicInstant now) {
        if (count() < policy_.maxQueued) {
            entries_.push_back({std::move(element), now});
            return EnqueueResult::enqueued;
        }
        if (policy_.overflow == OverflowPolicy::closeSession) return EnqueueResult::refusedFull;
        entries_.pop_front();
        ++droppedOverflow_;
        entries_.push_back({std::move(element), now});
        return EnqueueResult::enqueuedDroppingOldest;
    }

    // The oldest element young enough to send; older ones met on the way are discarded silently.
    std::optional<Dequeued> dequeue(MonotonicInstant now) {
        while (!entries_.empty()) {
            Entry entry = std::move(entries_.front());
            entries_.pop_front();
            const uint64_t age =
                now > entry.enqueuedAt ? now.nanoseconds - entry.enqueuedAt.nanoseconds : 0;
            if (!policy_.maxAgeNanoseconds || age <= *policy_.maxAgeNanoseconds) {
                ages_.record(age);
                return Dequeued{std::move(entry.element), age};
            }
            ++droppedExpired_;
        }
        return std::nullopt;
    }

    const LanePolicy& policy() const { return policy_; }
    const LatencyRecorder& ages() const { return ages_; }
    // Both counters wrap on overflow.
    uint64_t droppedOverflow() const { return droppedOverflow_; }
    uint64_t droppedExpired() const { return droppedExpired_; }

private:
    struct Entry {
        Element element;
        MonotonicInstant enqueuedAt;
    };

    LanePolicy policy_;
    std::deque<Entry> entries_;
    LatencyRecorder ages_;
    uint64_t droppedOverflow_ = 0;
    uint64_t droppedExpired_ = 0;
};

}  // namespace vellox::protocol
