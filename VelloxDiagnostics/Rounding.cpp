/*
 * Rounds figures to one decimal for reports.
 */
#include "VelloxDiagnostics/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vellox::diagnostics {

double millisecondsOneDecimal(uint64_t nanos) {
    // Testing the remainder avoids adding 50,000 first, which could wrap near 2^64.
    uint64_t tenths = nanos / 100'000 + (nanos % 100'000 >= 50'000 ? 1 : 0);
    return static_cast<double>(tenths) / 10.0;
}

double roundedToTenth(double value) {
    return std::round(std::min(value, 1'000'000.0) * 10.0) / 10.0;
}

}  // namespace vellox::diagnostics
