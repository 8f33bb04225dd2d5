/*
 * Holds a test stroke's settings to their ranges and derives the time between events from the
 * rate. validate tests the countdown, then passes the decimal fields to ProbeLimits::check, which
 * throws at the first bad one and words the limits through decimalText.
 */
#include "tools/tablet-probe/ProbeConfiguration.h"

#include "PenInputCore/ProbeError.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vellox::probe {

void ProbeLimits::check(std::string_view name, double value, ClosedRange range) {
    // Tested first because NaN and infinities also fail contains and would be reported as out of
    // range.
    if (!std::isfinite(value)) {
        throw protocol::ProtocolValidationError::nonFiniteValue(std::string(name));
    }
    if (!range.contains(value)) {
        throw ProbeError::outOfRange(std::string(name) + " must be within " +
                                     decimalText(range.low) + "..." + decimalText(range.high));
    }
}

std::string ProbeLimits::decimalText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 480 prints as "480" and becomes "480.0"; "1e+16" has an exponent and stays, as do "inf" and
    // "nan".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

ProbeConfiguration::ProbeConfiguration(int64_t countdownSeconds, double hoverSeconds,
                                       double strokeSeconds, double rateHz, double margin)
    : countdownSeconds(countdownSeconds), hoverSeconds(hoverSeconds), strokeSeconds(strokeSeconds),
      rateHz(rateHz), margin(margin) {
    validate();
}

void ProbeConfiguration::validate() const {
    if (countdownSeconds < ProbeLimits::countdownSecondsLow ||
        countdownSeconds > ProbeLimits::countdownSecondsHigh) {
        throw ProbeError::outOfRange(
            "countdown must be within " + std::to_string(ProbeLimits::countdownSecondsLow) + "..." +
            std::to_string(ProbeLimits::countdownSecondsHigh) + " seconds");
    }
    ProbeLimits::check("hover", hoverSeconds, ProbeLimits::hoverSeconds);
    ProbeLimits::check("duration", strokeSeconds, ProbeLimits::strokeSeconds);
    ProbeLimits::check("rate", rateHz, ProbeLimits::rateHz);
    ProbeLimits::check("margin", margin, ProbeLimits::margin);
}

uint64_t ProbeConfiguration::intervalNanoseconds() const {
    const double interval = std::round(1e9 / rateHz);
    // Written as a negation so that NaN, which fails every ordering comparison, also gives 0;
    // casting it to an integer would be undefined. Negative rates end here too.
    if (!(interval > 0)) return 0;
    // 2^64 is exactly representable; anything at or above it would not fit.
    if (interval >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(interval);
}

}  // namespace vellox::probe
