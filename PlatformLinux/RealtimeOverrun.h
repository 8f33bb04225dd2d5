#pragma once

#include <cstdint>
#include <functional>

namespace vellox::platform {

// Keeps a real-time thread of ours that runs too long without blocking from ending the program.
// The kernel counts, for each real-time thread, how long it has run since it last slept; past the
// process's soft RLIMIT_RTTIME it sends the process SIGXCPU, which the thread that ran too long
// takes unless it blocks it and whose default action ends the process, and moves the soft limit
// on by a second (once a second it sends again); past the hard limit it sends SIGKILL.
//
// Once armed, the guard answers SIGXCPU only when it is that overrun by a thread it watches: sent
// by the kernel (not by kill or sigqueue), taken on a watched thread that is real-time, with the
// soft run-time limit moved on by the kernel's second and the CPU-time limit (RLIMIT_CPU, whose
// warning comes the same way to whichever thread runs) not reached. That thread gives up its
// real-time policy for the normal one, the soft limit goes back to the one that fired (at most half
// the hard one, so that SIGXCPU comes before SIGKILL next time too), and what watches that thread
// then runs once, on a thread of the guard's own, with the limit that fired. Any other SIGXCPU (a
// kill, the CPU-time limit's warning, an overrun of a thread it does not watch) takes the action
// it had before the guard was armed: by default it ends the process with a core.
//
// The handler makes system calls only (no lock, no allocation, no log). A thread that arms the
// guard for itself unblocks SIGXCPU, and a thread raised by its id must not block it.
namespace realtimeOverrun {

// Installs the handler once per process. Call before a thread becomes real-time; unblocks SIGXCPU
// on the calling thread.
void arm();

// Watches `thread` (a kernel thread id of this process) from now on: call before it is made
// real-time, so that an overrun that comes before the answer is the guard's too. `gaveUp` runs
// once, on the guard's thread, with the run-time limit that fired (microseconds), when the thread
// gives up its real-time policy. False, and nothing watched, when the guard watches as many
// running threads as it can already; the thread must then not be made real-time. Arms the guard
// first when it is not.
bool watch(uint64_t thread, std::function<void(uint64_t limitMicros)> gaveUp);

}  // namespace realtimeOverrun

}  // namespace vellox::platform
