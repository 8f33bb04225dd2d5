#pragma once

#include "Platform/ThreadPriority.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace vellox::platform {

// Raises threads through RealtimeKit on the system bus, as audio servers do. Only the pen's road
// runs real-time: its work comes in small pieces between waits on the links. The process's
// RLIMIT_RTTIME is first lowered to the service's RTTimeUSecMax (it grants nothing to a process
// that could hold a core forever), then MakeThreadRealtime asks for a modest round-robin priority
// (at most the service's MaxRealtimePriority) for the thread's kernel id. Without the service, or
// refused, the thread sets SCHED_FIFO itself where the process may (root, CAP_SYS_NICE or an
// RLIMIT_RTPRIO), under a soft RLIMIT_RTTIME lowered first to the service's maximum (200 ms when
// it cannot be asked). Either way the soft limit comes before the hard one, and a thread that
// reaches it gives up real-time rather than ending the program (RealtimeOverrun.h), which is said
// once. Display mode's capture and encode threads, whose work per picture grows with the screen,
// never run real-time. Otherwise, and for them, the thread asks the service for a raised nice level
// (MakeThreadHighPriority), or sets it itself where the process may. Real-time is never inherited
// by children (reset on fork). The first outcome of each role is logged once for each thread name,
// with the name, so each named thread of the pen's road says what it got.
class RealtimeKitThreadPriority final : public ThreadPriority {
public:
    using Log = std::function<void(const std::string& line)>;
    // Gives the thread (a kernel thread id of this process) SCHED_FIFO at `priority`: 0, or the
    // errno of the refusal.
    using SetScheduler = std::function<int(uint64_t thread, int priority)>;
    // Gives the thread the nice level: 0, or the errno of the refusal.
    using SetNice = std::function<int(uint64_t thread, int nice)>;

    struct Options {
        // A D-Bus address ("unix:path=…"); empty means the system bus.
        std::string busAddress;
        // Empty means sched_setscheduler on the thread.
        SetScheduler setScheduler;
        // Empty means setpriority on the thread.
        SetNice setNice;
    };

    explicit RealtimeKitThreadPriority(Log log, Options options = {});

    ThreadPriorityGrant raiseCurrentThread(ThreadRole role) override;
    ThreadPriorityGrant raiseThread(ThreadRole role, uint64_t thread) override;

    // What each role asks for before the service's own limits apply; a real-time priority of 0
    // is never asked.
    static int realtimePriority(ThreadRole role);
    static int niceLevel(ThreadRole role);

private:
    ThreadPriorityGrant ask(ThreadRole role, uint64_t thread);
    // Says once when the thread, made real-time, gave that up at the run-time limit that fired;
    // false when the guard cannot watch it.
    bool watchOverrun(ThreadRole role, uint64_t thread);

    Log log_;
    Options options_;
    std::mutex mutex_;
    std::set<std::pair<ThreadRole, std::string>> said_;
};

// In a child between fork and exec (async-signal-safe): gives back the RLIMIT_RTTIME the process
// had before it lowered it for its real-time threads, as far as the hard limit still allows (one
// that RealtimeKit needed lowered stays). Does nothing when the limit was never lowered.
void restoreRunTimeLimit();

}  // namespace vellox::platform
