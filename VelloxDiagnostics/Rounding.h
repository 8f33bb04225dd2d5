#pragma once

#include <cstdint>

namespace vellox::diagnostics {

// Milliseconds with one decimal from nanoseconds, halves up, computed in integers so that
// 1,250,000 ns is 1.3 ms on every machine.
double millisecondsOneDecimal(uint64_t nanos);

// A figure kept to a tenth for reports: limited to at most 1,000,000, then rounded to the
// nearest tenth with halves away from zero. The caller screens out values that are not finite.
double roundedToTenth(double value);

}  // namespace vellox::diagnostics
