#pragma once

#include "tools/tablet-probe/CancellationFlag.h"

namespace vellox::probe::tool {

// Ctrl-C (SIGINT), Ctrl-Z (SIGTSTP), Ctrl-\ (SIGQUIT), SIGTERM and SIGHUP set the flag instead of
// stopping the process, so a run can release the button and leave proximity before it exits.
// The flag must outlive the process's handling of signals (a static object).
void installCancellationHandlers(CancellationFlag& flag);

}  // namespace vellox::probe::tool
