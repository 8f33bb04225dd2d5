#pragma once

namespace vellox::platform {

// A write to a socket or pipe whose reader is gone raises SIGPIPE, which ends the process unless
// caught. Our own sockets write with MSG_NOSIGNAL, but the libraries a program stands on do not
// (xcb writes to the X server with writev): from this call on, such a write fails with EPIPE and
// the writer's own handling of a lost peer runs, instead of the process ending in silence. SIGPIPE
// is caught by a handler that does nothing rather than ignored, so that programs this one starts
// get the default back at exec. Call at the start of main, before any thread starts; once is
// enough. The test programs' main calls it too, so tests meet a lost peer as the programs do.
void keepBrokenPipesFromEndingTheProcess();

}  // namespace vellox::platform
