/*
 * Turns sample stamps and present times into latency statistics and a line of text. Recording
 * subtracts each stamp, with those held over from unshown frames, from the present time, and
 * collects the gaps between presents on the side. Summarising sorts the lists in place, reads
 * percentiles by index, judges latencies against a refresh period and empties the window, so the
 * returned value is the one place the finished numbers survive. The text helpers print a dash for
 * a value that is unknown.
 */
#include "DisplayCore/InkLatencyWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vellox::display {
namespace {

// Nearest position of a sorted list.
std::optional<uint64_t> percentile(const std::vector<uint64_t>& sorted, double q) {
    // The input must already be in ascending order. The rank is ceil(q * size), counted from 1:
    // with 10 values, 0.5 gives the 5th and 0.95 gives the 10th. Clamping to at least 1 keeps q =
    // 0 on the first element.
    if (sorted.empty()) return std::nullopt;
    const double k = static_cast<double>(sorted.size());
    const double position = std::ceil(std::clamp(q, 0.0, 1.0) * k);
    const auto index = static_cast<std::size_t>(std::clamp(position, 1.0, k));
    return sorted[index - 1];
}

// Values must not be empty, or the division is 0/0; summary calls this after checking that
// latencies_ holds something.
double fractionAtMost(const std::vector<uint64_t>& values, uint64_t limit) {
    const auto within =
        std::count_if(values.begin(), values.end(), [limit](uint64_t v) { return v <= limit; });
    return static_cast<double>(within) / static_cast<double>(values.size());
}

// Hundredths of a millisecond, rounded half up.
std::string milliseconds(std::optional<uint64_t> nanos) {
    if (!nanos) return "-";
    // Adding half of 10,000 ns before the truncating divisions does the rounding: 1,235,000
    // becomes 1,240,000 and prints as 1.24.
    const uint64_t t = *nanos + 5'000;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(t / 1'000'000),
                  static_cast<unsigned long long>((t / 10'000) % 100));
    return text;
}

std::string fraction(double x) {
    // Catches the NaN that summary stores when it has no refresh period.
    if (!std::isfinite(x) || x < 0) return "-";
    // Works in whole thousandths, so a carry reaches the integer digit: 0.9996 becomes 1000 and
    // prints as 1.000.
    const auto v = static_cast<long long>(std::round(std::min(x, 1.0) * 1'000));
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", v / 1'000, v % 1'000);
    return text;
}

}  // namespace

void InkLatencyWindow::record(std::span<const uint64_t> stamps,
                              std::optional<uint64_t> presentedAt) {
    // An unshown frame leaves lastPresented_ alone, so the next gap spans from one real present to
    // the next. Stamps beyond carryCapacity are counted in overflow_ and lost.
    if (!presentedAt || *presentedAt == 0) {
        ++unshownFrames_;
        for (uint64_t stamp : stamps) {
            if (carry_.size() < carryCapacity) {
                carry_.push_back(stamp);
            } else {
                ++overflow_;
            }
        }
        return;
    }

    const uint64_t p = *presentedAt;
    // The first present sets a baseline and yields no gap. A present at or before the last one
    // changes nothing here, so the baseline never moves back.
    if (!lastPresented_) {
        lastPresented_ = p;
    } else if (p > *lastPresented_) {
        // A long gap is a pause, not a frame interval; the next gap is still measured from here.
        const uint64_t gap = p - *lastPresented_;
        if (gap <= maxFrameInterval && frameIntervals_.size() < listCapacity)
            frameIntervals_.push_back(gap);
        lastPresented_ = p;
    }

    // A moved-from vector has an unspecified content, hence the explicit clear. From here the
    // carried stamps belong to this present and are not carried again, even if they prove invalid.
    std::vector<uint64_t> pending = std::move(carry_);
    carry_.clear();
    pending.insert(pending.end(), stamps.begin(), stamps.end());
    // A frame without stamps still contributed its gap above but is not counted in frames_.
    if (pending.empty()) return;

    ++frames_;
    std::optional<uint64_t> newest;
    for (uint64_t s : pending) {
        // A stamp later than the present would wrap the unsigned subtraction below into a huge
        // latency.
        if (s > p) {
            ++invalid_;
            continue;
        }
        if (latencies_.size() < listCapacity) {
            latencies_.push_back(p - s);
        } else {
            ++overflow_;
        }
        // Tracked even when latencies_ is full. With a present at 30 and stamps 10 and 20, the
        // latencies are 20 and 10, and the newest latency is 10.
        newest = newest ? std::max(*newest, s) : s;
    }
    if (newest && newestLatencies_.size() < listCapacity) newestLatencies_.push_back(p - *newest);
}

std::optional<InkLatencySummary> InkLatencyWindow::summary(std::optional<uint64_t> refreshNanos) {
    std::optional<InkLatencySummary> result;
    if (!latencies_.empty()) {
        // percentile needs ascending order, and max is read from the back of the list.
        std::sort(latencies_.begin(), latencies_.end());
        std::sort(newestLatencies_.begin(), newestLatencies_.end());
        std::sort(frameIntervals_.begin(), frameIntervals_.end());

        InkLatencySummary s;
        s.frameIntervalP50 = percentile(frameIntervals_, 0.5);
        // The caller's refresh period wins unless it is missing or 0; the median gap between
        // presents then stands in. With neither, both fractions become NaN.
        const std::optional<uint64_t> r =
            refreshNanos && *refreshNanos != 0 ? refreshNanos : s.frameIntervalP50;
        s.n = static_cast<int64_t>(latencies_.size());
        // Dereferencing is fine because latencies_ is not empty here; the newest and gap
        // percentiles stay optional.
        s.p50 = *percentile(latencies_, 0.5);
        s.p95 = *percentile(latencies_, 0.95);
        s.max = latencies_.back();
        s.newestN = static_cast<int64_t>(newestLatencies_.size());
        s.newestP50 = percentile(newestLatencies_, 0.5);
        s.newestP95 = percentile(newestLatencies_, 0.95);
        if (r) {
            s.withinOneRefresh = fractionAtMost(latencies_, *r);
            // Saturate: a refresh period beyond half the range covers everything anyway.
            const uint64_t twice = *r > UINT64_MAX / 2 ? UINT64_MAX : *r * 2;
            s.withinTwoRefreshes = fractionAtMost(latencies_, twice);
        } else {
            s.withinOneRefresh = std::nan("");
            s.withinTwoRefreshes = std::nan("");
        }
        s.refreshNanos = r;
        s.frames = frames_;
        s.unshownFrames = unshownFrames_;
        s.overflow = overflow_;
        s.invalid = invalid_;
        result = s;
    }
    // Runs on both paths, so counters gathered without a latency do not leak into the next window.
    latencies_.clear();
    newestLatencies_.clear();
    frameIntervals_.clear();
    frames_ = unshownFrames_ = overflow_ = invalid_ = 0;
    return result;
}

std::string InkLatencySummary::line() const {
    std::string text = "qa: ink-latency n=" + std::to_string(n);
    text += " p50_ms=" + milliseconds(p50);
    text += " p95_ms=" + milliseconds(p95);
    text += " max_ms=" + milliseconds(max);
    text += " newest_n=" + std::to_string(newestN);
    text += " newest_p50_ms=" + milliseconds(newestP50);
    text += " newest_p95_ms=" + milliseconds(newestP95);
    text += " within1=" + fraction(withinOneRefresh);
    text += " within2=" + fraction(withinTwoRefreshes);
    text += " refresh_ms=" + milliseconds(refreshNanos);
    text += " frame_gap_p50_ms=" + milliseconds(frameIntervalP50);
    text += " frames=" + std::to_string(frames);
    text += " unshown=" + std::to_string(unshownFrames);
    text += " overflow=" + std::to_string(overflow);
    text += " invalid=" + std::to_string(invalid);
    return text;
}

}  // namespace vellox::display
