/*
 * Gathers timing samples into a window and condenses them into one report and its log line. record
 * opens the window and stores samples; report does the sorting and comparing once the window is
 * old enough, then empties it. The last sample and the counter totals outlive a report, so the
 * next one can continue from them, while reset drops those as well. Time differences go through
 * differenceOrZero or follow an order check, because the values are unsigned and would wrap.
 */
#include "VelloxLink/PenStreamStats.h"

#include "VelloxLink/DurationText.h"

#include <algorithm>
#include <limits>

namespace vellox::link {

namespace {

// The value at position ⌈percent × n / 100⌉ (from 1) of a sorted list, kept within 1 ... n;
// 0 for an empty list. Integer arithmetic, so no rounding of the fraction creeps in.
uint64_t percentile(const std::vector<uint64_t>& sorted, uint64_t percent) {
    if (sorted.empty()) return 0;
    const uint64_t n = sorted.size();
    // With 12 values, 50 per cent gives (600 + 99) / 100 = 6, the sixth smallest, and 95 per cent
    // gives (1140 + 99) / 100 = 12, the largest.
    const uint64_t position = std::clamp<uint64_t>((percent * n + 99) / 100, 1, n);
    return sorted[position - 1];
}

uint64_t differenceOrZero(uint64_t later, uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

// A counter that went down (control passed straight to another iPad) reads as no change.
uint64_t growth(uint64_t now, uint64_t before) {
    return differenceOrZero(now, before);
}

}  // namespace

void PenStreamStats::record(uint64_t sentAt, uint64_t excess, uint64_t receivedAt,
                            uint64_t postedAt) {
    // The window runs from the first sample's receive time, not from the previous report, so idle
    // time between windows is not counted.
    if (!windowStart_) windowStart_ = receivedAt;
    // A full window keeps its first samples and ignores later ones until a report empties it.
    if (samples_.size() >= capacity) return;
    if (samples_.capacity() == 0) samples_.reserve(capacity);
    samples_.push_back({sentAt, receivedAt, postedAt, excess});
}

std::optional<PenStreamStats::Report>
PenStreamStats::report(uint64_t now, const DatagramFreshness::Counters& counters, bool playoutOn,
                       uint64_t playoutTargetNanos) {
    // An early call changes nothing, so the owner may ask as often as it likes. The window closes
    // only when asked, so it can span more than windowNanos.
    if (!windowStart_ || now < *windowStart_ || now - *windowStart_ < windowNanos) {
        return std::nullopt;
    }
    Report out;
    out.samples = samples_.size();
    out.playoutOn = playoutOn;
    out.playoutTargetNanos = playoutTargetNanos;

    std::vector<uint64_t> delays;
    delays.reserve(samples_.size());
    for (const Sample& sample : samples_)
        delays.push_back(sample.excess);
    std::sort(delays.begin(), delays.end());
    out.delayMedianNanos = percentile(delays, 50);
    out.delayP95Nanos = percentile(delays, 95);
    out.delayWorstNanos = delays.empty() ? 0 : delays.back();

    std::vector<uint64_t> arrivalJitter;
    std::vector<uint64_t> outputJitter;
    arrivalJitter.reserve(samples_.size());
    outputJitter.reserve(samples_.size());
    uint64_t heldSum = 0;
    for (const Sample& sample : samples_) {
        // A sample posted before its receive time counts as held for 0.
        const uint64_t hold = differenceOrZero(sample.postedAt, sample.receivedAt);
        out.heldWorstNanos = std::max(out.heldWorstNanos, hold);
        // Saturates rather than wraps; only a broken clock could get near it.
        heldSum = hold > std::numeric_limits<uint64_t>::max() - heldSum
                      ? std::numeric_limits<uint64_t>::max()
                      : heldSum + hold;

        // Compares neighbours in recording order, the first one with the last sample of the
        // previous report. A pair sent in reverse order or too far apart is skipped, so a pause in
        // sending does not show up as a gap.
        if (previous_ && sample.sentAt >= previous_->sentAt &&
            sample.sentAt - previous_->sentAt <= maxSpacingNanos) {
            const uint64_t sent = sample.sentAt - previous_->sentAt;
            const uint64_t arrival = differenceOrZero(sample.receivedAt, previous_->receivedAt);
            const uint64_t output = differenceOrZero(sample.postedAt, previous_->postedAt);
            // Jitter is the distance from the sent spacing in either direction, while a gap needs
            // a late sample. Sent 4 ms apart and received 22 ms apart gives 18 ms of jitter and a
            // gap; received together gives 4 ms and no gap.
            arrivalJitter.push_back(arrival > sent ? arrival - sent : sent - arrival);
            outputJitter.push_back(output > sent ? output - sent : sent - output);
            if (arrival > sent && arrival - sent > gapThresholdNanos) {
                out.arrivalGaps += 1;
                out.longestArrivalGapNanos = std::max(out.longestArrivalGapNanos, arrival - sent);
            }
            if (output > sent && output - sent > gapThresholdNanos) {
                out.outputGaps += 1;
                out.longestOutputGapNanos = std::max(out.longestOutputGapNanos, output - sent);
            }
        }
        // Moves on even when the pair was skipped, so each sample is measured against its direct
        // predecessor.
        previous_ = sample;
    }
    out.heldMeanNanos = samples_.empty() ? 0 : heldSum / samples_.size();

    std::sort(arrivalJitter.begin(), arrivalJitter.end());
    std::sort(outputJitter.begin(), outputJitter.end());
    out.arrivalJitterP50Nanos = percentile(arrivalJitter, 50);
    out.arrivalJitterP95Nanos = percentile(arrivalJitter, 95);
    out.outputJitterP50Nanos = percentile(outputJitter, 50);
    out.outputJitterP95Nanos = percentile(outputJitter, 95);

    // The counters are running totals: 7 after 5 reports 2, and 1 after 5 reports 0. The totals
    // are stored only when a report is made, so early calls lose no growth.
    out.lost = growth(counters.lost, lastCounters_.lost);
    out.late = growth(counters.late, lastCounters_.late) +
               growth(counters.recoveredLate, lastCounters_.recoveredLate);
    out.filled = growth(counters.recovered, lastCounters_.recovered);
    lastCounters_ = counters;

    // previous_ stays set on purpose; the next record opens a new window.
    samples_.clear();
    windowStart_.reset();
    return out;
}

// With the stored totals back at zero, the next report shows the counters' whole values as growth.
void PenStreamStats::reset() {
    samples_.clear();
    previous_.reset();
    windowStart_.reset();
    lastCounters_ = {};
}

std::string PenStreamStats::reportLine(const Report& r) {
    auto t = millisecondsText;
    auto n = [](uint64_t value) { return std::to_string(value); };
    std::string path = "unknown";
    // The path reads "unknown" until the receiver has filled it in, as report leaves it unset.
    if (r.path) path = *r.path == WifiPathChooser::Path::peerToPeer ? "direct" : "shared";
    return "wifi pen 5 s: " + n(r.samples) + " samples; delay median " + t(r.delayMedianNanos) +
           " p95 " + t(r.delayP95Nanos) + " worst " + t(r.delayWorstNanos) + "; arrival gaps " +
           n(r.arrivalGaps) + " (longest " + t(r.longestArrivalGapNanos) + ") jitter p50 " +
           t(r.arrivalJitterP50Nanos) + " p95 " + t(r.arrivalJitterP95Nanos) + "; output gaps " +
           n(r.outputGaps) + " (longest " + t(r.longestOutputGapNanos) + ") jitter p50 " +
           t(r.outputJitterP50Nanos) + " p95 " + t(r.outputJitterP95Nanos) + "; playout " +
           (r.playoutOn ? "on" : "off") + " target " + t(r.playoutTargetNanos) + " held mean " +
           t(r.heldMeanNanos) + " worst " + t(r.heldWorstNanos) + "; lost " + n(r.lost) + " late " +
           n(r.late) + " filled " + n(r.filled) + "; path " + path + " smoothing " +
           std::string(label(r.smoothing));
}

}  // namespace vellox::link
