#pragma once

#include <cstdint>

#include "VelloxDiagnostics/ThermalLevel.h"

namespace vellox::diagnostics {

// One sample of the app's own process and the machine's heat.
struct ProcessSample {
    uint64_t cpuNanos = 0;  // cumulative user plus system time
    uint64_t footprintBytes = 0;
    ThermalLevel thermal = ThermalLevel::nominal;

    bool operator==(const ProcessSample&) const = default;
};

}  // namespace vellox::diagnostics
