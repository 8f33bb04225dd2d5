#include "VelloxLink/PenPlayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vellox::link {

namespace {

// Nearest rank ⌈p × n⌉ of the values, capped; 0 with too few values to judge.
uint64_t percentile(std::vector<uint64_t>& values, uint64_t cap, double p) {
    const std::size_t n = values.size();
    if (n < PlayoutTiming::minPercentileSamples) return 0;
    // In whole per cent, so the rank comes from integer arithmetic with no rounding doubt.
    const auto percent = static_cast<std::size_t>(std::lround(p * 100));
    std::size_t position = (percent * n + 99) / 100;
    position = std::clamp<std::size_t>(position, 1, n);
    // Only the one rank is needed, not the whole order: this runs for every pen sample.
    auto rank = values.begin() + static_cast<std::ptrdiff_t>(position - 1);
    std::nth_element(values.begin(), rank, values.end());
    return std::min(*rank, cap);
}

}  // namespace

uint64_t PlayoutTiming::targetDelay(uint64_t now) const {
    std::vector<uint64_t>& values = values_;
    values.clear();
    if (values.capacity() == 0) values.reserve(historyCapacity);
    switch (smoothing) {
    case PenSmoothing::lowestDelay: return 0;
    case PenSmoothing::automatic:
        // Samples later than 12 ms are left out, so a few slow ones cannot push the delay up.
        for (std::size_t i = 0; i < history_.size(); ++i) {
            const Entry& entry = history_[i];
            if (entry.at <= now && now - entry.at <= automaticWindowNanos &&
                entry.excess <= automaticCapNanos) {
                values.push_back(entry.excess);
            }
        }
        return std::max(cover_, percentile(values, automaticCapNanos, automaticPercentile));
    case PenSmoothing::smoothest:
        for (std::size_t i = 0; i < history_.size(); ++i) {
            const Entry& entry = history_[i];
            if (entry.at <= now && now - entry.at <= smoothestWindowNanos) {
                values.push_back(entry.excess);
            }
        }
        return percentile(values, maxHoldNanos, smoothestPercentile);
    }
    return 0;
}

uint64_t PlayoutTiming::maxHold() const {
    switch (smoothing) {
    case PenSmoothing::lowestDelay: return 0;
    case PenSmoothing::automatic: return std::max(automaticCapNanos, cover_);
    case PenSmoothing::smoothest: return maxHoldNanos;
    }
    return 0;
}

void PlayoutTiming::record(uint64_t at, uint64_t excess) {
    history_.eraseIf(
        [at](const Entry& entry) { return at > entry.at && at - entry.at > smoothestWindowNanos; });
    while (history_.size() > historyCapacity - 1)
        history_.pop_front();
    history_.push_back({at, excess});
}

void PlayoutDelayMeter::forgetOlderThanWindow(uint64_t now) {
    holds_.eraseIf(
        [now](const Hold& hold) { return now > hold.at && now - hold.at > windowNanos; });
}

void PlayoutDelayMeter::record(uint64_t holdNanos, uint64_t postedAt) {
    forgetOlderThanWindow(postedAt);
    while (holds_.size() > capacity - 1)
        holds_.pop_front();
    holds_.push_back({postedAt, holdNanos});
}

std::optional<int> PlayoutDelayMeter::reading(uint64_t now) {
    if (smoothing_ == PenSmoothing::lowestDelay) return 0;
    forgetOlderThanWindow(now);
    if (holds_.empty()) return lastMs_;
    // At most 1024 holds: the sum fits unless single holds run to centuries; saturate anyway.
    uint64_t sum = 0;
    for (std::size_t i = 0; i < holds_.size(); ++i) {
        const uint64_t nanos = holds_[i].nanos;
        sum = nanos > UINT64_MAX - sum ? UINT64_MAX : sum + nanos;
    }
    const uint64_t mean = sum / holds_.size();
    const uint64_t ms =
        mean > UINT64_MAX - 500'000 ? UINT64_MAX / 1'000'000 : (mean + 500'000) / 1'000'000;
    lastMs_ = static_cast<int>(std::min<uint64_t>(ms, maxReadingMs));
    return lastMs_;
}

void PlayoutDelayMeter::setSmoothing(PenSmoothing smoothing) {
    if (smoothing == smoothing_) return;
    smoothing_ = smoothing;
    holds_.clear();
    lastMs_.reset();
}

}  // namespace vellox::link
