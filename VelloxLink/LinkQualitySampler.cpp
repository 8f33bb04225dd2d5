#include "VelloxLink/LinkQualitySampler.h"

#include <algorithm>
#include <optional>

namespace vellox::link {

namespace {

// Where the nearest rank ⌈percent × n / 100⌉ (at least 1) of n ascending values stands.
std::ptrdiff_t nearestRankPlace(std::size_t count, std::size_t percent) {
    return static_cast<std::ptrdiff_t>(
        std::clamp<std::size_t>((percent * count + 99) / 100, 1, count) - 1);
}

uint64_t missed(const DatagramFreshness::Counters& c) {
    return c.lost + c.late + c.recoveredLate;
}

uint64_t rise(uint64_t from, uint64_t to) {
    return to > from ? to - from : 0;
}

}  // namespace

void LinkQualitySampler::record(uint64_t sentAt, uint64_t excess, uint64_t receivedAt) {
    Sample b{sentAt, receivedAt, excess, 0, false};
    std::optional<PenWindow::Stall> stall;
    if (!samples_.empty()) {
        const Sample& a = samples_.back();
        const uint64_t sendGap = b.sentAt - a.sentAt;
        // A sample sent before the last one, or after a pause, adds no streaming time.
        if (b.sentAt >= a.sentAt && sendGap <= activeGapNanos) {
            b.active = sendGap;
            const uint64_t arrivalGap = b.receivedAt - a.receivedAt;
            if (b.receivedAt >= a.receivedAt && arrivalGap > sendGap &&
                arrivalGap - sendGap > stallExcessNanos)
                stall = PenWindow::Stall{a.receivedAt, arrivalGap - sendGap};
        }
    }
    while (samples_.size() >= sampleCapacity)
        dropOldest();
    activeSum_ += b.active;
    b.stalled = stall.has_value();
    if (stall) stalls_.push_back(*stall);
    samples_.push_back(b);
}

void LinkQualitySampler::dropOldest() {
    const Sample& oldest = samples_.front();
    activeSum_ -= oldest.active;
    if (oldest.stalled) stalls_.pop_front();
    samples_.pop_front();
}

std::optional<PenWindow>
LinkQualitySampler::penWindow(uint64_t now, const DatagramFreshness::Counters& counters) {
    const uint64_t cutoff = now > windowNanos ? now - windowNanos : 0;
    while (!samples_.empty() && samples_.front().receivedAt < cutoff)
        dropOldest();
    std::erase_if(snapshots_, [cutoff](const Snapshot& s) { return s.at < cutoff; });

    const DatagramFreshness::Counters baseline =
        snapshots_.empty() ? counters : snapshots_.front().counters;
    snapshots_.push_back({now, counters});
    while (snapshots_.size() > snapshotCapacity)
        snapshots_.pop_front();

    if (samples_.empty()) return std::nullopt;

    PenWindow window;
    window.samples = static_cast<int>(samples_.size());
    const Sample& oldest = samples_.front();
    window.activeNanos = activeSum_ - oldest.active;
    // The delays to rank, in a list that keeps the room of a full window, so a grading allocates
    // nothing for it.
    std::vector<uint64_t>& delays = delays_;
    delays.reserve(sampleCapacity);
    delays.resize(samples_.size());
    std::size_t at = 0;
    samples_.forEach([&](const Sample& b) { delays[at++] = b.excess; });
    // The stalls but the oldest sample's own, which pairs it with a sample already gone.
    const std::size_t firstStall = oldest.stalled ? 1 : 0;
    if (stalls_.size() > firstStall) {
        window.stalls.reserve(stalls_.size() - firstStall);
        bool stallsInOrder = true;
        for (std::size_t i = firstStall; i < stalls_.size(); ++i) {
            const PenWindow::Stall& stall = stalls_[i];
            if (!window.stalls.empty() && stall.at < window.stalls.back().at) stallsInOrder = false;
            window.stalls.push_back(stall);
        }
        // Arrivals come in order on one clock, so the stalls do too; the sort is for a clock that
        // stepped back.
        if (!stallsInOrder) {
            std::stable_sort(
                window.stalls.begin(), window.stalls.end(),
                [](const PenWindow::Stall& x, const PenWindow::Stall& y) { return x.at < y.at; });
        }
    }

    // Only the ranks asked for are put in place, not the whole list: the median, then the 95th
    // among the values after it, which are all no smaller (the median's own place is left out of
    // the second pass, which would otherwise move another value into it). The comparison is this
    // file's own, so the selection is compiled here, with this file's build options, and not
    // shared with another file that ranks numbers too.
    const auto before = [](uint64_t x, uint64_t y) { return x < y; };
    const auto median = delays.begin() + nearestRankPlace(delays.size(), 50);
    std::nth_element(delays.begin(), median, delays.end(), before);
    const auto p95 = delays.begin() + nearestRankPlace(delays.size(), 95);
    if (p95 > median) std::nth_element(median + 1, p95, delays.end(), before);
    window.delayMedianNanos = *median;
    window.delayP95Nanos = *p95;
    window.delayWorstNanos = *std::max_element(p95, delays.end());

    // A counter that went back (a new session) reads as no loss.
    window.lost = rise(missed(baseline), missed(counters));
    window.filled = rise(baseline.recovered, counters.recovered);
    return window;
}

void LinkQualitySampler::reset() {
    samples_.clear();
    activeSum_ = 0;
    stalls_.clear();
    snapshots_.clear();
}

}  // namespace vellox::link
