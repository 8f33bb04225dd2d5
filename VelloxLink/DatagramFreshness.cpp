#include "VelloxLink/DatagramFreshness.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

namespace vellox::link {

namespace {

constexpr int64_t maxBaselineCapacity = 4096;

}  // namespace

DatagramFreshness::DatagramFreshness(Policy policy) : policy_(policy) {
    policy_.baselineCapacity =
        std::clamp<int64_t>(policy_.baselineCapacity, 1, maxBaselineCapacity);
    policy_.maxSequenceGap = std::max<uint64_t>(policy_.maxSequenceGap, 1);
    baseline_.resize(static_cast<std::size_t>(policy_.baselineCapacity));
}

// Moves the highest number forward to `to`; positions that fall out of the window unseen are
// counted as lost now, not when the gap appeared, so a sample that turns up late is not lost.
void DatagramFreshness::advance(uint64_t to) {
    const uint64_t step = to - highest_;
    if (step < windowSize) {
        const uint64_t fallen = window_ >> (windowSize - step);
        counters_.lost += step - static_cast<uint64_t>(std::popcount(fallen));
        window_ = (window_ << step) | 1;
    } else {
        counters_.lost += (step - windowSize) + static_cast<uint64_t>(64 - std::popcount(window_));
        window_ = 1;
    }
    highest_ = to;
}

const DatagramFreshness::Offset& DatagramFreshness::baselineEntry(std::size_t i) const {
    std::size_t slot = baselineStart_ + i;
    if (slot >= baseline_.size()) slot -= baseline_.size();
    return baseline_[slot];
}

// Nothing has arrived for longer than the baseline window, yet the sender went on: this sample
// was sent less than a window after the last one that arrived. The samples were held up on the
// way (a network hold, or this computer standing still), and the baseline still describes the
// path they took, so it is kept as if the silence had not passed. Let go, the first held-up sample
// would become the fastest and every one behind it, each fresher than the one before, would count
// as on time: a burst of stale motion. A sender that paused for a window or more starts a new
// baseline as before, and after a hold-up the kept entries age out one window after samples
// arrive again, so a path that really changed still settles.
void DatagramFreshness::keepThroughHoldUp(uint64_t sentAt, uint64_t receivedAt) {
    if (!lastArrival_ || baselineCount_ == 0) return;
    const Arrival& last = *lastArrival_;
    if (receivedAt <= last.at || receivedAt - last.at <= policy_.baselineWindowNanos) return;
    if (sentAt > last.sentAt && sentAt - last.sentAt >= policy_.baselineWindowNanos) return;
    const uint64_t silence = receivedAt - last.at;
    for (std::size_t i = 0; i < baselineCount_; ++i)
        baseline_[(baselineStart_ + i) % baseline_.size()].at += silence;
}

// The offset's excess over the smallest offset of the baseline, after forgetting entries older
// than the baseline window and, at capacity, the oldest ones. Only a sample on time joins the
// baseline: a late one tells how long the path held it, not how fast the path is, and a burst of
// them would otherwise push the path's fastest offset out of a full baseline. Receive times
// normally only grow, so old entries sit at the front of the ring and a single pass finds the
// smallest offset.
uint64_t DatagramFreshness::excess(uint64_t sentAt, uint64_t receivedAt) {
    const auto stale = [&](const Offset& entry) {
        return receivedAt > entry.at && receivedAt - entry.at > policy_.baselineWindowNanos;
    };
    const std::size_t capacity = baseline_.size();
    const auto popFront = [&](std::size_t count) {
        baselineStart_ = (baselineStart_ + count) % capacity;
        baselineCount_ -= count;
    };

    keepThroughHoldUp(sentAt, receivedAt);
    lastArrival_ = Arrival{receivedAt, sentAt};
    if (baselineInOrder_) {
        while (baselineCount_ > 0 && stale(baselineEntry(0)))
            popFront(1);
    } else {
        // The caller's times went back at some point: old entries may sit anywhere.
        std::vector<Offset> kept;
        kept.reserve(baselineCount_);
        for (std::size_t i = 0; i < baselineCount_; ++i) {
            if (!stale(baselineEntry(i))) kept.push_back(baselineEntry(i));
        }
        std::copy(kept.begin(), kept.end(), baseline_.begin());
        baselineStart_ = 0;
        baselineCount_ = kept.size();
        baselineInOrder_ = std::is_sorted(
            kept.begin(), kept.end(), [](const Offset& a, const Offset& b) { return a.at < b.at; });
    }
    // At capacity the oldest entries make room for this one: they no longer count.
    const std::size_t room = baselineCount_ >= capacity ? baselineCount_ - (capacity - 1) : 0;

    // The two clocks' difference, wrapped into 64 signed bits.
    const auto offset = static_cast<int64_t>(receivedAt - sentAt);

    // The counted entries as at most two runs of slots of the ring.
    int64_t smallest = offset;
    const std::size_t first = (baselineStart_ + room) % capacity;
    const std::size_t counted = baselineCount_ - room;
    const std::size_t firstRun = std::min(counted, capacity - first);
    for (std::size_t i = 0; i < firstRun; ++i) {
        smallest = std::min(smallest, baseline_[first + i].offset);
    }
    for (std::size_t i = 0; i < counted - firstRun; ++i) {
        smallest = std::min(smallest, baseline_[i].offset);
    }

    int64_t difference = 0;
    const uint64_t result = __builtin_sub_overflow(offset, smallest, &difference)
                                ? std::numeric_limits<uint64_t>::max()
                                : static_cast<uint64_t>(difference);
    if (result > policy_.maxLatenessNanos) return result;

    popFront(room);
    if (baselineCount_ > 0 && receivedAt < baselineEntry(baselineCount_ - 1).at) {
        baselineInOrder_ = false;
    }
    baseline_[(baselineStart_ + baselineCount_) % capacity] = {receivedAt, offset};
    baselineCount_ += 1;
    return result;
}

DatagramFreshness::Verdict DatagramFreshness::judgeOld(uint64_t sequence) const {
    if (sequence > highest_) return SequenceJump{};
    const uint64_t behind = highest_ - sequence;
    if (sequence == 0 || behind >= windowSize) return TooOld{};
    if ((window_ >> behind) & 1) return Duplicate{};
    return Reordered{};
}

DatagramFreshness::Verdict DatagramFreshness::admit(uint64_t sequence, uint64_t sentAt,
                                                    uint64_t receivedAt) {
    counters_.received += 1;
    if (sequence > highest_ && sequence - highest_ <= policy_.maxSequenceGap) {
        advance(sequence);
        const uint64_t e = excess(sentAt, receivedAt);
        lastExcess_ = e;
        if (e <= policy_.maxLatenessNanos) {
            counters_.delivered += 1;
            return Deliver{};
        }
        counters_.late += 1;
        return Late{e};
    }

    Verdict verdict = judgeOld(sequence);
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, SequenceJump>) counters_.sequenceJumps += 1;
            if constexpr (std::is_same_v<Kind, TooOld>) counters_.tooOld += 1;
            if constexpr (std::is_same_v<Kind, Duplicate>) counters_.duplicates += 1;
            if constexpr (std::is_same_v<Kind, Reordered>) {
                counters_.reordered += 1;
                window_ |= uint64_t{1} << (highest_ - sequence);
            }
        },
        verdict);
    return verdict;
}

DatagramFreshness::Admission DatagramFreshness::admit(uint64_t sequence, uint64_t sentAt,
                                                      uint64_t receivedAt,
                                                      std::span<const Copy> earlier) {
    std::vector<Recovered> recovered(earlier.size());
    const Judgement judgement = admit(sequence, sentAt, receivedAt, earlier, recovered);
    Admission admission;
    admission.verdict = judgement.verdict;
    admission.recovered.reserve(judgement.recoveredCount);
    admission.excessNanos.reserve(judgement.recoveredCount + 1);
    for (std::size_t i = 0; i < judgement.recoveredCount; ++i) {
        admission.recovered.push_back(recovered[i].position);
        admission.excessNanos.push_back(recovered[i].excessNanos);
    }
    if (std::holds_alternative<Deliver>(admission.verdict)) {
        admission.excessNanos.push_back(*lastExcess_);
    }
    return admission;
}

DatagramFreshness::Judgement DatagramFreshness::admit(uint64_t sequence, uint64_t sentAt,
                                                      uint64_t receivedAt,
                                                      std::span<const Copy> earlier,
                                                      std::span<Recovered> recovered) {
    Judgement judgement;
    if (sequence <= highest_ || sequence - highest_ > policy_.maxSequenceGap) {
        judgement.verdict = admit(sequence, sentAt, receivedAt);
        return judgement;
    }

    // The copies between the highest and this datagram, lowest sequence first (the first of
    // equal ones), each taken once. A datagram carries at most three, so picking the next one
    // each time costs less than sorting a list.
    earlier = earlier.first(std::min(earlier.size(), recovered.size()));
    for (;;) {
        std::optional<std::size_t> next;
        for (std::size_t i = 0; i < earlier.size(); ++i) {
            const uint64_t candidate = earlier[i].sequence;
            if (candidate > highest_ && candidate < sequence &&
                (!next || candidate < earlier[*next].sequence)) {
                next = i;
            }
        }
        if (!next) break;
        const Copy& copy = earlier[*next];
        advance(copy.sequence);
        const uint64_t e = excess(copy.sentAt, receivedAt);
        if (e <= policy_.maxLatenessNanos) {
            counters_.recovered += 1;
            recovered[judgement.recoveredCount++] = {*next, e};
        } else {
            counters_.recoveredLate += 1;
        }
    }

    judgement.verdict = admit(sequence, sentAt, receivedAt);
    return judgement;
}

DatagramFreshness::Verdict DatagramFreshness::admitReliable(uint64_t sequence) {
    counters_.reliableReceived += 1;
    if (sequence > highest_ && sequence - highest_ <= policy_.maxSequenceGap) {
        advance(sequence);
        counters_.reliableDelivered += 1;
        return Deliver{};
    }
    // A transition behind the highest does not mark its number seen: the datagram may still
    // come, and is then judged reordered as well.
    return judgeOld(sequence);
}

void DatagramFreshness::settleLost() {
    counters_.lost += static_cast<uint64_t>(64 - std::popcount(window_));
    window_ = ~uint64_t{0};
}

}  // namespace vellox::link
