/*
 * Grades a link and explains a bad grade. grade() is the entry: the cable gets a fixed reading, a
 * large enough pen window is judged by the worst of its delay, stall rate and loss, and otherwise
 * the round trip alone decides. A fair or poor result then goes to causes(), which looks at the
 * input again beside the figures just filled in and asks Periodicity::detect() whether the stalls
 * recur steadily. Nothing is kept between calls, so equal inputs give equal readings.
 */
#include "VelloxLink/LinkQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellox::link {

std::string_view label(LinkGrade grade) {
    switch (grade) {
    case LinkGrade::excellent: return "Excellent";
    case LinkGrade::good: return "Good";
    case LinkGrade::fair: return "Fair";
    case LinkGrade::poor: return "Poor";
    }
    return "Poor";
}

// An out-of-range strength such as 0 leaves the member empty but still keeps the band. The
// parameter hides the member, hence this->.
RadioReading::RadioReading(RadioBand band, std::optional<int> rssiDBm) : band(band) {
    if (rssiDBm && *rssiDBm >= -127 && *rssiDBm <= -1) this->rssiDBm = rssiDBm;
}

std::optional<LinkCause::Kind> LinkCause::kindFromRaw(uint8_t raw) {
    if (raw > static_cast<uint8_t>(Kind::highDelay)) return std::nullopt;
    return static_cast<Kind>(raw);
}

LinkQualityReading LinkQualityReading::cable() {
    return {LinkQualityRoute::usb, LinkGrade::excellent, Basis::cable, {}, {}, {}, {}};
}

std::optional<std::string> LinkQualityReading::delayText() const {
    if (!displayMs) return std::nullopt;
    return std::to_string(*displayMs) + " ms";
}

namespace LinkQuality {

namespace {

constexpr int maxShownMs = 9999;
// A reading lists each kind of cause at most once.
constexpr std::size_t causeKinds = std::variant_size_v<LinkCause::Value>;

// Limits are inclusive: with the delay limits, exactly 20 ms is good and one nanosecond more is
// fair.
LinkGrade gradeOf(uint64_t value, uint64_t excellent, uint64_t good, uint64_t fair) {
    if (value <= excellent) return LinkGrade::excellent;
    if (value <= good) return LinkGrade::good;
    if (value <= fair) return LinkGrade::fair;
    return LinkGrade::poor;
}

// Lost samples as a share of lost plus received, rounded down: 3 lost beside 120 received gives
// 3000 / 123 = 24. The sum saturates instead of wrapping, and a negative sample count is taken as
// 0.
int lossPerMille(uint64_t lost, int samples) {
    const uint64_t received = samples > 0 ? static_cast<uint64_t>(samples) : 0;
    const uint64_t total = lost > std::numeric_limits<uint64_t>::max() - received
                               ? std::numeric_limits<uint64_t>::max()
                               : lost + received;
    if (total == 0) return 0;
    const uint64_t counted = std::min(lost, total);
    if (counted <= std::numeric_limits<uint64_t>::max() / 1000) {
        return static_cast<int>(counted * 1000 / total);
    }
    // Counts this large never occur on a link; keep the quotient from overflowing anyway.
    return static_cast<int>(std::min<uint64_t>(1000, counted / (total / 1000)));
}

bool hasUsablePenWindow(const LinkQualityInput& input) {
    return input.pen && input.pen->samples >= Thresholds::minPenSamples &&
           input.pen->activeNanos >= Thresholds::minPenActiveNanos;
}

// The element at index count / 2 of the ascending order; only that place is put in order.
template <typename T> T upperMedian(std::vector<T> values) {
    // The list must not be empty, or middle would point past the end. With four values this picks
    // the third smallest: 490, 500, 510, 1000 gives 510.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

int displayMilliseconds(uint64_t rttNanos) {
    // Also lifts 0 to 1. From here on adding half a millisecond rounds to nearest, so 2.5 ms shows
    // as 3.
    if (rttNanos < 1'500'000) return 1;
    return static_cast<int>(
        std::min<uint64_t>(maxShownMs, (rttNanos + 500'000) / millisecondNanos));
}

int delayMilliseconds(uint64_t nanos) {
    return static_cast<int>(std::min<uint64_t>(maxShownMs, nanos / millisecondNanos));
}

namespace Periodicity {

std::optional<LinkCause> detect(std::span<const PenWindow::Stall> stalls) {
    if (stalls.size() < minStalls) return std::nullopt;
    std::vector<double> intervals;
    intervals.reserve(stalls.size());
    for (std::size_t i = 1; i < stalls.size(); ++i) {
        // Stalls with equal or backward start times give no interval; the unsigned subtraction
        // would wrap for the latter.
        if (stalls[i].at > stalls[i - 1].at) {
            intervals.push_back(static_cast<double>(stalls[i].at - stalls[i - 1].at) / 1e6);
        }
    }
    if (intervals.size() < 3) return std::nullopt;
    const double median = upperMedian(intervals);

    // Some stalls may be missed, so the median gap can span several periods. Gaps of 1000, 500,
    // 1000, 500 ms have the median 1000, which only two of four fit; halved to 500, all four fit
    // as 2, 1, 2 and 1 periods. The longest period that fits wins, because k rises.
    for (int k = 1; k <= maxDivisor; ++k) {
        const double period = median / k;
        // Goes on rather than giving up, since a median that is too long can come into range when
        // divided: 3000 ms passes as 1500 at k = 2.
        if (period < shortestPeriodMs || period > longestPeriodMs) continue;
        // The gaps that fit the period are only counted and summed, in their order.
        std::size_t counted = 0, kept = 0;
        double sum = 0;
        for (double gap : intervals) {
            const double n = std::round(gap / period);  // halves away from zero
            // A gap of more than four periods counts neither for nor against the period. A gap
            // under half a period rounds to n = 0 and does count against it.
            if (n > maxMultiple) continue;
            ++counted;
            if (n >= 1 && std::abs(gap - period * n) <= tolerance * period) {
                ++kept;
                sum += gap / n;
            }
        }
        if (counted < 3 || static_cast<double>(kept) < minFitFraction * counted) continue;

        // Each gap was divided by its number of periods, so this averages single periods. Gaps may
        // stray by the tolerance, so the average can pass the limits although the period did not;
        // the clamp keeps it within what the report decoder accepts.
        const double mean =
            std::clamp(sum / static_cast<double>(kept), shortestPeriodMs, longestPeriodMs);
        std::vector<uint64_t> durations;
        durations.reserve(stalls.size());
        for (const auto& stall : stalls)
            durations.push_back(stall.durationNanos);
        const uint64_t typical = upperMedian(std::move(durations));
        // Rounded to nearest and held to 1 ... 1000, as the report decoder requires of both the
        // stall length and the count.
        const int stallMs = typical < 1'500'000
                                ? 1
                                : static_cast<int>(std::min<uint64_t>(1000, (typical + 500'000) /
                                                                                millisecondNanos));
        const int count = static_cast<int>(std::min<std::size_t>(1000, stalls.size()));
        return LinkCause::periodicStalls(static_cast<int>(std::round(mean)), stallMs, count);
    }
    return std::nullopt;
}

}  // namespace Periodicity

// Expects the basis and the figures of raw to be filled in already. The order matters beyond
// display: a report whose causes are listed differently fails the comparison at the end of
// LinkQualityReport::encode().
std::vector<LinkCause> causes(const LinkQualityInput& input, const LinkQualityReading& raw) {
    using Basis = LinkQualityReading::Basis;
    // Looked at in Kind order, so the list comes out in it.
    std::vector<LinkCause> out;
    out.reserve(causeKinds);
    if (input.route == LinkQualityRoute::direct && !input.peerToPeerChosen) {
        out.push_back(LinkCause::noSharedNetwork());
    }
    // A pen window can be present yet too small to grade. The basis is then ping, and its stalls
    // are not used as evidence.
    if (raw.basis == Basis::pen && input.pen) {
        if (auto periodic = Periodicity::detect(input.pen->stalls)) out.push_back(*periodic);
    }
    if (input.radio) {
        const auto& radio = *input.radio;
        // The 2.4 GHz band is listed at any strength, even a strong one. On other bands -70 dBm is
        // not yet weak, but -71 is.
        if (radio.band == RadioBand::ghz2_4 ||
            (radio.rssiDBm && *radio.rssiDBm < Thresholds::weakRadioDBm)) {
            out.push_back(LinkCause::weakLink(radio.band, radio.rssiDBm));
        }
    }
    // Present only on the pen basis. A loss of 20 per mille still grades as good and is not
    // listed; 21 is.
    if (raw.lossPerMille && *raw.lossPerMille > Thresholds::lossGood) {
        out.push_back(LinkCause::highLoss(*raw.lossPerMille));
    }
    if (raw.basis == Basis::pen && input.pen &&
        input.pen->delayP95Nanos > Thresholds::delayGoodNanos) {
        out.push_back(LinkCause::highDelay(delayMilliseconds(input.pen->delayP95Nanos)));
    }
    return out;
}

std::optional<LinkQualityReading> grade(const LinkQualityInput& input) {
    if (input.route == LinkQualityRoute::usb) return LinkQualityReading::cable();

    LinkQualityReading reading;
    reading.route = input.route;
    // Filled in even when the pen window decides the grade, so the user still sees a round trip.
    if (input.rttNanos) reading.displayMs = displayMilliseconds(*input.rttNanos);

    if (hasUsablePenWindow(input)) {
        const PenWindow& pen = *input.pen;
        const LinkGrade delay = gradeOf(pen.delayP95Nanos, Thresholds::delayExcellentNanos,
                                        Thresholds::delayGoodNanos, Thresholds::delayFairNanos);
        // The usable window has at least 0.5 s of active time, so the divisor is never zero. Three
        // stalls in 2 s make 1.5 per second, which is fair.
        const double rate =
            static_cast<double>(pen.stalls.size()) / (static_cast<double>(pen.activeNanos) / 1e9);
        const LinkGrade stalls = rate <= Thresholds::stallRateExcellent ? LinkGrade::excellent
                                 : rate <= Thresholds::stallRateGood    ? LinkGrade::good
                                 : rate <= Thresholds::stallRateFair    ? LinkGrade::fair
                                                                        : LinkGrade::poor;
        const int loss = lossPerMille(pen.lost, pen.samples);
        const LinkGrade lossGrade = gradeOf(static_cast<uint64_t>(loss), Thresholds::lossExcellent,
                                            Thresholds::lossGood, Thresholds::lossFair);
        // Higher grades are worse, so the maximum lets one bad measure decide: excellent delay and
        // loss with poor stalls is poor.
        reading.grade = std::max({delay, stalls, lossGrade});
        reading.basis = LinkQualityReading::Basis::pen;
        reading.delayP95Ms = delayMilliseconds(pen.delayP95Nanos);
        reading.lossPerMille = loss;
    } else if (input.rttNanos) {
        reading.grade = gradeOf(*input.rttNanos, Thresholds::rttExcellentNanos,
                                Thresholds::rttGoodNanos, Thresholds::rttFairNanos);
        reading.basis = LinkQualityReading::Basis::ping;
    } else {
        return std::nullopt;
    }
    // Must come last, because causes() reads the basis and loss set above. Better grades keep an
    // empty list, which the report decoder insists on.
    if (isBad(reading.grade)) reading.causes = causes(input, reading);
    return reading;
}

}  // namespace LinkQuality

}  // namespace vellox::link
