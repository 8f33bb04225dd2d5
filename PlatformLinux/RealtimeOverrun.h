#pragma once

#include <cstdint>
#include <functional>

namespace vellox::platform {

// Keeps a real-time thread that runs too long without blocking from ending the program. The
// kernel counts, for each real-time thread, how long it has run since it last slept; past the
// process's soft RLIMIT_RTTIME it sends the process SIGXCPU, whose default action ends it, and
// raises the soft limit by a second (once a second it sends again); past the hard limit it sends
// SIGKILL. Once armed, SIGXCPU taken on a real-time thread makes that thread give up its real-time
// policy for the normal one and puts the soft limit back where the process set it; what watches
// that thread then runs once, on a thread of the guard's own, to say so. SIGXCPU taken on a
// thread that is not real-time (a CPU-time limit, a kill) does what it did before the guard was
// armed.
//
// The handler makes system calls only (no lock, no allocation, no log). The kernel delivers the
// signal to the thread that ran too long unless that thread blocks it: a thread that arms the
// guard for itself unblocks SIGXCPU, and a thread raised by its id must not block it.
namespace realtimeOverrun {

// Installs the handler once per process and keeps `softLimitMicros` as the soft RLIMIT_RTTIME to
// put back (0 keeps what was kept before). Call before a thread becomes real-time; unblocks
// SIGXCPU on the calling thread.
void arm(uint64_t softLimitMicros);

// `gaveUp` runs once, on the guard's thread, when `thread` (a kernel thread id of this process,
// made real-time) gives up its real-time policy. Arms the guard first when it is not.
void watch(uint64_t thread, std::function<void()> gaveUp);

// The soft limit the guard puts back; 0 when none was kept.
uint64_t keptSoftLimit();

}  // namespace realtimeOverrun

}  // namespace vellox::platform
