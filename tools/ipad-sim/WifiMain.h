#pragma once

#include <string>
#include <vector>

namespace vellox::ipadsim {

// The tool's Wi-Fi mode, on its whole argument list; returns the exit status.
int runWifi(const std::vector<std::string>& arguments);

}  // namespace vellox::ipadsim
