#pragma once

#include "VelloxLink/BoundedQueue.h"
#include "VelloxLink/PenSampleTiming.h"
#include "VelloxLink/PenSmoothing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vellox::link {

// The timing side of the playout buffer: the recent excess delays and the target delay they call
// for under each smoothing. Kept apart from the item queue so it is not a template.
class PlayoutTiming {
public:
    static constexpr uint64_t automaticCapNanos = 12'000'000;
    static constexpr double automaticPercentile = 0.9;
    static constexpr double smoothestPercentile = 0.99;
    static constexpr uint64_t automaticWindowNanos = 1'000'000'000;
    static constexpr uint64_t smoothestWindowNanos = 3'000'000'000;
    static constexpr uint64_t maxHoldNanos = 60'000'000;  // smoothest's cap, and the cover's
    static constexpr std::size_t minPercentileSamples = 16;
    static constexpr std::size_t historyCapacity = 1024;

    explicit PlayoutTiming(PenSmoothing smoothing) : smoothing(smoothing) {}

    // 0 for lowestDelay; for automatic the 90th percentile of the last second's excess delays of
    // 12 ms or less, capped at 12 ms, and never below the cover; for smoothest the 99th
    // percentile of the last 3 s, capped at 60 ms. Fewer than 16 values give 0 (plus the cover).
    uint64_t targetDelay(uint64_t now) const;
    // The longest hold: 0, the larger of 12 ms and the cover, or 60 ms.
    uint64_t maxHold() const;
    // Forgets entries older than 3 s, keeps at most 1024, and adds this one.
    void record(uint64_t at, uint64_t excess);

    uint64_t cover() const { return cover_; }
    // Clamped to at most 60 ms.
    void setCover(uint64_t nanos) { cover_ = std::min(nanos, maxHoldNanos); }

    PenSmoothing smoothing;

private:
    struct Entry {
        uint64_t at;
        uint64_t excess;
    };
    BoundedQueue<Entry> history_{historyCapacity};  // oldest first
    // The excess delays a target is chosen from, kept between samples.
    mutable std::vector<uint64_t> values_;
    uint64_t cover_ = 0;
};

// A small playout buffer that trades a little delay for even Wi-Fi pen motion: an early sample is
// held so that it leaves about one target delay after the fastest possible arrival, a late one
// goes through without added delay, nothing is reordered, and lift and exit-proximity samples
// flush the buffer. At most 32 items wait.
//
// Generic over the item the owner carries. A plain value without clock or timer: the receiver
// posts what admit() and drain() return and arms a one-shot timer for nextDue(). Lives on the
// receiver queue.
template <typename Item> class PenPlayout {
public:
    static constexpr uint64_t automaticCapNanos = PlayoutTiming::automaticCapNanos;
    static constexpr double automaticPercentile = PlayoutTiming::automaticPercentile;
    static constexpr double smoothestPercentile = PlayoutTiming::smoothestPercentile;
    static constexpr std::size_t queueCapacity = 32;

    explicit PenPlayout(PenSmoothing smoothing = PenSmoothing::automatic) : timing_(smoothing) {}

    // The items to post now, in order. Untimed items and transitions flush every waiting item and
    // come out after them.
    std::vector<Item> admit(Item item, const std::optional<PenSampleTiming>& timing,
                            bool isTransition, uint64_t now, std::optional<uint64_t> receivedAt) {
        std::vector<Item> out;
        admit(std::move(item), timing, isTransition, now, receivedAt, out);
        return out;
    }
    // The same, appending the items to post now to `out`, which the owner keeps between samples
    // so that its storage is reused.
    void admit(Item item, const std::optional<PenSampleTiming>& timing, bool isTransition,
               uint64_t now, std::optional<uint64_t> receivedAt, std::vector<Item>& out) {
        if (!timing || isTransition) {
            lastDue_ = now;
            if (timing) lastSentAt_ = timing->sentAt;
            takeAll(out);
            out.push_back(std::move(item));
            return;
        }
        const uint64_t sentAt = timing->sentAt;
        const uint64_t excess = timing->excessNanos;
        const uint64_t target = timing_.targetDelay(now);  // before this sample counts
        timing_.record(now, excess);

        const uint64_t base = receivedAt && *receivedAt <= now ? *receivedAt : now;
        uint64_t due = target >= excess ? base + (target - excess) : base;
        const uint64_t limit = base + timing_.maxHold();
        due = std::min(limit, std::max(due, lastDue_));
        if (timing_.smoothing == PenSmoothing::automatic && lastSentAt_ && sentAt > *lastSentAt_) {
            // After a hold, catch up at up to twice the pace the samples were sent.
            const uint64_t spacing = sentAt - *lastSentAt_;
            const uint64_t paced =
                spacing > (UINT64_MAX - lastDue_) / 2 ? UINT64_MAX : lastDue_ + 2 * spacing;
            due = std::min(due, std::max(base, paced));
        }
        lastDue_ = due;
        lastSentAt_ = sentAt;

        drain(now, out);
        if (queue_.empty() && now >= due) {
            out.push_back(std::move(item));
            return;
        }
        queue_.push_back({std::move(item), due});
        drain(now, out);
        while (queue_.size() > queueCapacity) {
            out.push_back(std::move(queue_.front().item));
            queue_.pop_front();
        }
    }

    // The waiting items whose time has come: the last one due by now and every item before it
    // (an earlier item leaves with a later one even if its own time is later).
    std::vector<Item> drain(uint64_t now) {
        std::vector<Item> out;
        drain(now, out);
        return out;
    }
    // The same, appending them to the owner's kept `out`.
    void drain(uint64_t now, std::vector<Item>& out) {
        std::size_t count = 0;
        for (std::size_t i = queue_.size(); i > 0; --i) {
            if (queue_[i - 1].due <= now) {
                count = i;
                break;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(std::move(queue_.front().item));
            queue_.pop_front();
        }
    }

    // Drops the waiting items the predicate accepts (a closed peer's, or all) without posting
    // them, and forgets the last send time.
    template <typename Predicate> void removeAll(Predicate&& accepts) {
        queue_.eraseIf([&](const Waiting& waiting) { return accepts(waiting.item); });
        lastSentAt_.reset();
    }

    // The earliest due time of a waiting item, for the owner's timer.
    std::optional<uint64_t> nextDue() const {
        if (queue_.empty()) return std::nullopt;
        uint64_t earliest = queue_.front().due;
        for (std::size_t i = 1; i < queue_.size(); ++i)
            earliest = std::min(earliest, queue_[i].due);
        return earliest;
    }

    std::size_t waitingCount() const { return queue_.size(); }
    uint64_t targetDelay(uint64_t now) const { return timing_.targetDelay(now); }
    uint64_t maxHold() const { return timing_.maxHold(); }

    PenSmoothing smoothing() const { return timing_.smoothing; }
    // Takes effect for the next sample; the owner drains at once after changing it.
    void setSmoothing(PenSmoothing smoothing) { timing_.smoothing = smoothing; }
    uint64_t cover() const { return timing_.cover(); }
    void setCover(uint64_t nanos) { timing_.setCover(nanos); }

    uint64_t lastDue() const { return lastDue_; }
    std::optional<uint64_t> lastSentAt() const { return lastSentAt_; }

private:
    struct Waiting {
        Item item{};
        uint64_t due = 0;
    };

    void takeAll(std::vector<Item>& out) {
        for (std::size_t i = 0; i < queue_.size(); ++i)
            out.push_back(std::move(queue_[i].item));
        queue_.clear();
    }

    PlayoutTiming timing_;
    // In arrival order; one more than the limit while a new item forces out the oldest.
    BoundedQueue<Waiting> queue_{queueCapacity + 1};
    uint64_t lastDue_ = 0;
    std::optional<uint64_t> lastSentAt_;
};

// How long posted samples were actually held, for the link quality report: the mean of the last
// 2 s in whole milliseconds. Lives on the receiver queue.
class PlayoutDelayMeter {
public:
    static constexpr uint64_t windowNanos = 2'000'000'000;
    static constexpr std::size_t capacity = 1024;
    static constexpr int maxReadingMs = 60;

    // One posted sample held for holdNanos, posted at postedAt.
    void record(uint64_t holdNanos, uint64_t postedAt);
    // 0 under lowestDelay; otherwise the rounded mean of the last 2 s (at most 60), or the last
    // reading when no hold is recent, or nothing when there never was one.
    std::optional<int> reading(uint64_t now);
    // A different smoothing forgets every hold and the last reading.
    void setSmoothing(PenSmoothing smoothing);

    PenSmoothing smoothing() const { return smoothing_; }
    std::size_t holdCount() const { return holds_.size(); }

private:
    struct Hold {
        uint64_t at;
        uint64_t nanos;
    };
    void forgetOlderThanWindow(uint64_t now);

    BoundedQueue<Hold> holds_{capacity};
    std::optional<int> lastMs_;
    PenSmoothing smoothing_ = PenSmoothing::automatic;
};

}  // namespace vellox::link
