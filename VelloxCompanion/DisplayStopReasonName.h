#pragma once

#include "DisplayCore/DisplayStopReason.h"

#include <string_view>

namespace vellox::companion {

// The reason's case name as the Display log lines show it, e.g. "displayChanged".
std::string_view stopReasonName(display::DisplayStopReason reason);

}  // namespace vellox::companion
