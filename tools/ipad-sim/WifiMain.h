#pragma once

#include "tools/ipad-sim/SimOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace vellox::ipadsim {

// How the tool is used on Wi-Fi.
extern const char* const wifiUsage;

// Why Avahi found no computer to dial: the one named `name` (--name) when given, while it found
// `others` under other names; with none found, that either the daemon or the name may be wrong.
std::string notFound(const std::optional<std::string>& name,
                     const std::vector<std::string>& others);

// The tool's Wi-Fi mode, with its command line read; returns the exit status.
int runWifi(const SimOptions& options);

}  // namespace vellox::ipadsim
