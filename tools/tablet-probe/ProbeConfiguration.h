#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellox::probe {

// A closed range of decimal values, both ends included.
struct ClosedRange {
    double low;
    double high;

    bool contains(double value) const { return value >= low && value <= high; }
    bool operator==(const ClosedRange&) const = default;
};

// The ranges every test-stroke option is held to, and the limits of a run.
namespace ProbeLimits {

inline constexpr int64_t countdownSecondsLow = 0;  // whole seconds, both ends included
inline constexpr int64_t countdownSecondsHigh = 60;
inline constexpr ClosedRange hoverSeconds{0.0, 5.0};
inline constexpr ClosedRange strokeSeconds{0.2, 10.0};
inline constexpr ClosedRange rateHz{30.0, 480.0};
inline constexpr ClosedRange margin{0.0, 0.45};
// The planner refuses longer plans and the runner never runs more steps than this.
inline constexpr int64_t maxEvents = 10000;
// The runner asks for the posting permission again before every this many steps.
inline constexpr int64_t permissionCheckInterval = 24;

// Throws protocol::ProtocolValidationError nonFiniteValue(name) for NaN or an infinity, then
// ProbeError::outOfRange "<name> must be within 0.0...5.0" when the value lies outside.
void check(std::string_view name, double value, ClosedRange range);

// The shortest decimal text that reads back as the same double, always with a fraction or an
// exponent: 0.0, 0.45, 480.0, 1e+16.
std::string decimalText(double value);

}  // namespace ProbeLimits

// The timing and placement of a test stroke. The fields may be changed freely; the checking
// constructor (and the command-line parser) hold them to the ProbeLimits ranges.
struct ProbeConfiguration {
    int64_t countdownSeconds = 5;  // before the first event
    double hoverSeconds = 1;       // before and after the stroke
    double strokeSeconds = 2;      // the stroke itself
    double rateHz = 240;           // events per second
    double margin = 0.2;           // inset of the main display on each side, as a fraction

    ProbeConfiguration() = default;
    // Throws ProbeError::outOfRange for a countdown outside 0...60, then checks hover, duration,
    // rate and margin in that order (ProbeLimits::check).
    ProbeConfiguration(int64_t countdownSeconds, double hoverSeconds, double strokeSeconds,
                       double rateHz, double margin);

    // 10^9 / rate, rounded half away from zero (240 Hz gives 4,166,667 ns); held within the
    // range of the result for rates the checks would refuse, NaN giving 0.
    uint64_t intervalNanoseconds() const;

    // Throws what the checking constructor throws for these fields.
    void validate() const;

    bool operator==(const ProbeConfiguration&) const = default;
};

}  // namespace vellox::probe
