#pragma once

#include "tools/tablet-probe/CancellationFlag.h"
#include "tools/tablet-probe/ProbeDesktop.h"

#include <iosfwd>
#include <span>
#include <string>

namespace vellox::probe::tool {

// Exit statuses of the tool.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;  // refused, failed, cancelled or not available here
inline constexpr int exitUsage = 2;    // a command line that cannot be run

// Runs one command line (without the program name): parses it, runs the command against the
// desktop and writes what the user reads to out and what went wrong to err. The flag is set
// from the signal handlers; a set flag ends a countdown, a run or a device watch early.
int runTool(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
            const CancellationFlag& cancellation, ProbeDesktop& desktop);

}  // namespace vellox::probe::tool
