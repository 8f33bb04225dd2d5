#pragma once

#include "tools/ipad-sim/SimOptions.h"

namespace vellox::ipadsim {

// How the tool is used on Wi-Fi.
extern const char* const wifiUsage;

// The tool's Wi-Fi mode, with its command line read; returns the exit status.
int runWifi(const SimOptions& options);

}  // namespace vellox::ipadsim
