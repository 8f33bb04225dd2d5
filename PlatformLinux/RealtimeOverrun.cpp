#include "PlatformLinux/RealtimeOverrun.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace vellox::platform::realtimeOverrun {

namespace {

constexpr rlim_t secondMicros = 1'000'000;
// As many real-time threads as the guard watches at once; ended ones make room.
constexpr std::size_t mostThreads = 64;

// What the handler reads: set before it is installed (the previous action, the pipe) or atomic.
// Constant-initialised, so nothing of it waits on a constructor.
struct Shared {
    std::atomic<int> wakeFd{-1};
    std::atomic<pid_t> watched[mostThreads]{};
    struct sigaction previous {};
};
constinit Shared shared;

// What the handler tells the guard's thread: one write, never split.
struct GaveUp {
    pid_t thread = 0;
    uint64_t limitMicros = 0;
};

// What the guard's thread reads: the watchers, by kernel thread id. Never destroyed: the thread
// lives as long as the process.
struct Watchers {
    std::mutex mutex;
    std::map<uint64_t, std::function<void(uint64_t)>> byThread;
};

Watchers& watchers() {
    static auto* one = new Watchers;
    return *one;
}

bool watched(pid_t thread) {
    for (const std::atomic<pid_t>& slot : shared.watched)
        if (slot.load() == thread) return true;
    return false;
}

// The process's CPU time as the kernel weighs it against RLIMIT_CPU (user and system time
// together): its "profiling" CPU clock, whose id the kernel makes from pid 0 (this process) and
// the clock's number 0.
constexpr clockid_t processProfilingClock = static_cast<clockid_t>(~0U << 3);

// At the CPU-time limit the kernel sends SIGXCPU, as for an overrun, to the thread that runs at
// that moment, and moves the soft limit (seconds) on by one: the CPU time then lies within a
// second below the soft limit. Within it, a warning came or comes within the second, and the
// signal is not taken for an overrun.
bool cpuTimeLimitReached() {
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    timespec used{};
    if (clock_gettime(processProfilingClock, &used) != 0 &&
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0)
        return true;
    return static_cast<rlim_t>(used.tv_sec) + 1 >= limit.rlim_cur;
}

// Whether the signal is the run-time limit's on a watched real-time thread, and which limit fired:
// the kernel moved the soft one on by a second as it sent the signal.
bool overrunOfOurs(const siginfo_t* info, uint64_t& firedMicros) {
    if (info == nullptr || info->si_code != SI_KERNEL || !watched(gettid())) return false;
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy != SCHED_FIFO && policy != SCHED_RR) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur < secondMicros)
        return false;
    if (cpuTimeLimitReached()) return false;
    firedMicros = limit.rlim_cur - secondMicros;
    return true;
}

// The kernel moved the soft limit on by a second as it sent the signal: a second thread that ran
// too long would run that much longer. It goes back to the limit that fired, at most half the
// hard one, as the process sets it: a soft limit at the hard one would meet SIGKILL with no
// SIGXCPU first. Two system calls.
void putSoftLimitBack(uint64_t firedMicros) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
    rlim_t soft = static_cast<rlim_t>(firedMicros);
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max / 2) soft = limit.rlim_max / 2;
    if (limit.rlim_cur == soft) return;
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_RTTIME, &limit);
}

// Not ours: the action there was before the guard.
void passOn(int signal, siginfo_t* info, void* context) {
    if ((shared.previous.sa_flags & SA_SIGINFO) != 0) {
        shared.previous.sa_sigaction(signal, info, context);
    } else if (shared.previous.sa_handler == SIG_DFL) {
        // Taken again once this handler returns, by the default action (an end with a core).
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        raise(signal);
    } else if (shared.previous.sa_handler != SIG_IGN) {
        shared.previous.sa_handler(signal);
    }
}

void overran(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    uint64_t fired = 0;
    if (!overrunOfOurs(info, fired)) {
        passOn(signal, info, context);
    } else {
        // Keeping the reset-on-fork flag: a process without privilege may not clear it.
        const sched_param normal{};
        if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) == 0) {
            putSoftLimitBack(fired);
            const GaveUp said{gettid(), fired};
            const int fd = shared.wakeFd.load();
            // The pipe never fills in practice; a line lost to a full one leaves the thread
            // lowered all the same.
            if (fd >= 0 && write(fd, &said, sizeof said) < 0) {
            }
        }
        // Refused, the thread stays real-time and the kernel sends again a second later.
    }
    errno = savedErrno;
}

void serve(int readEnd) {
    for (;;) {
        GaveUp said;
        const ssize_t got = read(readEnd, &said, sizeof said);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof said)) return;
        std::function<void(uint64_t)> gaveUp;
        {
            Watchers& all = watchers();
            std::lock_guard guard(all.mutex);
            // No longer real-time: watched again only when raised again.
            for (std::atomic<pid_t>& slot : shared.watched)
                if (slot.load() == said.thread) slot.store(0);
            const auto found = all.byThread.find(static_cast<uint64_t>(said.thread));
            if (found == all.byThread.end()) continue;
            gaveUp = std::move(found->second);
            all.byThread.erase(found);
        }
        if (gaveUp) gaveUp(said.limitMicros);
    }
}

// The process the guard's pipe and thread belong to. A child forked from this process has no such
// thread (only the forking thread goes on in it) and shares the pipe with its parent: it makes
// its own when it arms the guard.
std::mutex installLock;
pid_t installedIn = 0;
int readEnd = -1;

void install() {
    std::lock_guard guard(installLock);
    const pid_t self = getpid();
    if (installedIn == self) return;
    const bool forked = installedIn != 0;
    installedIn = self;
    if (forked) {
        if (readEnd >= 0) close(readEnd);
        if (const int writeEnd = shared.wakeFd.exchange(-1); writeEnd >= 0) close(writeEnd);
        readEnd = -1;
        // The parent's threads are not this process's.
        for (std::atomic<pid_t>& slot : shared.watched)
            slot.store(0);
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        // The handler must never wait on a full pipe.
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        try {
            std::thread thread([fd = ends[0]] { serve(fd); });
            pthread_setname_np(thread.native_handle(), "rt-overrun");
            thread.detach();
            readEnd = ends[0];
            shared.wakeFd.store(ends[1]);
        } catch (const std::system_error&) {
            close(ends[0]);
            close(ends[1]);
        }
    }
    // A forked child has the handler already.
    if (forked) return;
    // The action it replaces is read first: the handler may run as soon as it is in place.
    sigaction(SIGXCPU, nullptr, &shared.previous);
    struct sigaction action {};
    action.sa_sigaction = &overran;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
}

}  // namespace

void arm() {
    install();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXCPU);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool watch(uint64_t thread, std::function<void(uint64_t limitMicros)> gaveUp) {
    install();
    const auto id = static_cast<pid_t>(thread);
    const pid_t self = getpid();
    Watchers& all = watchers();
    std::lock_guard guard(all.mutex);
    std::atomic<pid_t>* room = nullptr;
    for (std::atomic<pid_t>& slot : shared.watched) {
        const pid_t there = slot.load();
        if (there == id) {
            room = &slot;
            break;
        }
        // A thread that ended leaves its place to another.
        if (there != 0 && tgkill(self, there, 0) != 0 && errno == ESRCH) {
            all.byThread.erase(static_cast<uint64_t>(there));
            slot.store(0);
        }
        if (slot.load() == 0 && room == nullptr) room = &slot;
    }
    if (room == nullptr) return false;
    all.byThread[thread] = std::move(gaveUp);
    room->store(id);
    return true;
}

}  // namespace vellox::platform::realtimeOverrun
