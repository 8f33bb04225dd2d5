#pragma once

#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/PenSample.h"

#include <cstdint>
#include <vector>

namespace vellox::probe {

// One pen event of a test stroke and when it is due.
struct ProbeStep {
    uint64_t offsetNanoseconds = 0;  // from the start of the run
    ProbeEvent event;

    bool operator==(const ProbeStep&) const = default;
};

// A test stroke as a timed list of pen events: step i is due at i x intervalNanoseconds.
struct ProbePlan {
    std::vector<ProbeStep> steps;
    uint64_t intervalNanoseconds = 0;
    DisplayRect drawingRect;  // where the stroke is drawn, global display points
    DisplayRect display;      // what the tablet coordinates refer to

    bool operator==(const ProbePlan&) const = default;
};

}  // namespace vellox::probe
