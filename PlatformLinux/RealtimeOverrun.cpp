#include "PlatformLinux/RealtimeOverrun.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace vellox::platform::realtimeOverrun {

namespace {

// What the handler reads: set before it is installed (the previous action, the pipe) or atomic.
// Constant-initialised, so nothing of it waits on a constructor.
struct Shared {
    std::atomic<int> wakeFd{-1};
    std::atomic<uint64_t> softLimit{0};
    struct sigaction previous {};
};
constinit Shared shared;

// What the guard's thread reads: the watchers, by kernel thread id. Never destroyed: the thread
// lives as long as the process.
struct Watchers {
    std::mutex mutex;
    std::map<uint64_t, std::function<void()>> byThread;
};

Watchers& watchers() {
    static auto* one = new Watchers;
    return *one;
}

// The kernel raised the soft limit by a second as it sent the signal: a second thread that ran
// too long would run that much longer, and where RealtimeKit set the hard limit the next overrun
// would meet SIGKILL before any SIGXCPU. Two system calls.
void putSoftLimitBack() {
    const uint64_t kept = shared.softLimit.load();
    rlimit limit{};
    if (kept == 0 || getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
    rlim_t soft = static_cast<rlim_t>(kept);
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max) soft = limit.rlim_max;
    if (limit.rlim_cur == soft) return;
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_RTTIME, &limit);
}

void overran(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        // Keeping the reset-on-fork flag: a process without privilege may not clear it.
        const sched_param normal{};
        if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) == 0) {
            putSoftLimitBack();
            const pid_t thread = gettid();
            const int fd = shared.wakeFd.load();
            // The pipe never fills in practice; a line lost to a full one leaves the thread
            // lowered all the same.
            if (fd >= 0 && write(fd, &thread, sizeof thread) < 0) {
            }
        }
        // Refused, the thread stays real-time and the kernel sends again a second later.
    } else if ((shared.previous.sa_flags & SA_SIGINFO) != 0) {
        shared.previous.sa_sigaction(signal, info, context);
    } else if (shared.previous.sa_handler == SIG_DFL) {
        // Not ours: the default action, as before the guard.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    } else if (shared.previous.sa_handler != SIG_IGN) {
        shared.previous.sa_handler(signal);
    }
    errno = savedErrno;
}

void serve(int readEnd) {
    for (;;) {
        pid_t thread = 0;
        const ssize_t got = read(readEnd, &thread, sizeof thread);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof thread)) return;
        std::function<void()> gaveUp;
        {
            Watchers& all = watchers();
            std::lock_guard guard(all.mutex);
            const auto found = all.byThread.find(static_cast<uint64_t>(thread));
            if (found == all.byThread.end()) continue;
            gaveUp = std::move(found->second);
            all.byThread.erase(found);
        }
        if (gaveUp) gaveUp();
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

void arm(uint64_t softLimitMicros) {
    if (softLimitMicros != 0) shared.softLimit.store(softLimitMicros);
    install();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXCPU);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void watch(uint64_t thread, std::function<void()> gaveUp) {
    install();
    Watchers& all = watchers();
    std::lock_guard guard(all.mutex);
    all.byThread[thread] = std::move(gaveUp);
}

uint64_t keptSoftLimit() {
    return shared.softLimit.load();
}

}  // namespace vellox::platform::realtimeOverrun
