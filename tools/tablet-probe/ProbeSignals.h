#pragma once

#include "tools/tablet-probe/CancellationFlag.h"

#include <optional>

namespace vellox::probe::tool {

// Ctrl-C (SIGINT), Ctrl-Z (SIGTSTP), Ctrl-\ (SIGQUIT), SIGTERM and SIGHUP set the flag instead of
// stopping the process, so a run can release the button and leave proximity before it exits.
// SIGXCPU (a kill, or the warning of a CPU-time limit) sets it too, once, and is then the end the
// run owes (ownActionOwed): the run lets go of what it holds, then the process ends by SIGXCPU's
// own action, so the status stays the signal's. Install before any thread may be made real-time:
// the run-time guard, armed then, hands on to this handler every SIGXCPU that is not an overrun
// of its own. The flag must outlive the process's handling of signals (a static object).
void installCancellationHandlers(CancellationFlag& flag);

// The signal whose own action ends the process once the run has ended, if one came.
std::optional<int> ownActionOwed();

}  // namespace vellox::probe::tool
