#include "PlatformLinux/RealtimeKitThreadPriority.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vellox::platform;

namespace {

using Clock = std::chrono::steady_clock;

bool realtimeNow() {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Whether this process may make a thread real-time itself (root, CAP_SYS_NICE, an RLIMIT_RTPRIO).
bool mayBeRealtime() {
    bool may = false;
    std::thread([&] {
        sched_param parameter{};
        parameter.sched_priority = 1;
        may = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0;
        const sched_param normal{};
        sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
    }).join();
    return may;
}

// Runs without a pause for `each`, then sleeps a moment, while the thread is real-time and
// `until` has not come: it never overruns a run-time limit longer than `each`, yet holds its core.
void runInBursts(std::chrono::milliseconds each, Clock::time_point until) {
    while (realtimeNow() && Clock::now() < until) {
        const auto burst = Clock::now() + each;
        while (Clock::now() < burst) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// No RealtimeKit to ask: the thread makes itself real-time, as the program does then.
RealtimeKitThreadPriority::Options withoutService() {
    RealtimeKitThreadPriority::Options options;
    options.busAddress = "unix:path=/nonexistent/bus";
    return options;
}

// In a child: no core file for a test that ends by SIGXCPU's default action.
void noCoreFile() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

enum class Sender { kill, sigqueue, tgkill, cpuTimeLimit, unwatchedOverrun };

// In a child: raises a thread to real-time, has SIGXCPU come from `sender`, and ends with 20 when
// the thread was lowered for it, 21 when it was not (or by the signal).
[[noreturn]] void sendAndWait(Sender sender) {
    noCoreFile();
    // Only the real-time thread may take a SIGXCPU sent to the process.
    sigset_t xcpu;
    sigemptyset(&xcpu);
    sigaddset(&xcpu, SIGXCPU);
    pthread_sigmask(SIG_BLOCK, &xcpu, nullptr);
    if (sender == Sender::cpuTimeLimit) {
        const rlimit second{1, RLIM_INFINITY};
        setrlimit(RLIMIT_CPU, &second);
    }
    RealtimeKitThreadPriority priority({}, withoutService());
    std::atomic<pid_t> raised{0};
    std::atomic<bool> lowered{false};
    std::thread ours([&] {
        pthread_setname_np(pthread_self(), "ours");
        if (priority.raiseCurrentThread(ThreadRole::penRoad).kind !=
            ThreadPriorityGrant::Kind::realtime)
            std::_Exit(10);
        raised = gettid();
        const auto until = Clock::now() + std::chrono::seconds(4);
        if (sender == Sender::cpuTimeLimit) runInBursts(std::chrono::milliseconds(10), until);
        while (realtimeNow() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lowered = !realtimeNow();
    });
    while (raised == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    switch (sender) {
    case Sender::kill: kill(getpid(), SIGXCPU); break;
    case Sender::sigqueue: sigqueue(getpid(), SIGXCPU, sigval{}); break;
    case Sender::tgkill: tgkill(getpid(), raised, SIGXCPU); break;
    case Sender::cpuTimeLimit: break;
    case Sender::unwatchedOverrun:
        std::thread([&] {
            pthread_sigmask(SIG_UNBLOCK, &xcpu, nullptr);
            sched_param parameter{};
            parameter.sched_priority = 1;
            if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) != 0)
                std::_Exit(11);
            const auto until = Clock::now() + std::chrono::seconds(3);
            while (realtimeNow() && Clock::now() < until) {
            }
        }).join();
        break;
    }
    ours.join();
    std::_Exit(lowered ? 20 : 21);
}

// In a child: raises a thread to real-time under the program's own run-time limit, sets
// `setOnceRaised` (unless {0, 0}), lets the thread overrun it and ends with 0 when the line says
// `said` and the limit then in force is `after`.
[[noreturn]] void overrunAndSay(rlimit setOnceRaised, rlim_t cpuTimeLimit, const char* said,
                                rlimit after) {
    noCoreFile();
    if (cpuTimeLimit != RLIM_INFINITY) {
        const rlimit cpu{cpuTimeLimit, RLIM_INFINITY};
        setrlimit(RLIMIT_CPU, &cpu);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    RealtimeKitThreadPriority priority(
        [&](const std::string& line) {
            std::lock_guard guard(mutex);
            lines.push_back(line);
        },
        withoutService());
    std::atomic<bool> raised{false};
    std::atomic<bool> go{false};
    std::thread ours([&] {
        pthread_setname_np(pthread_self(), "ours");
        if (priority.raiseCurrentThread(ThreadRole::penRoad).kind !=
            ThreadPriorityGrant::Kind::realtime)
            std::_Exit(10);
        raised = true;
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (realtimeNow() && Clock::now() < until) {
        }
        if (realtimeNow()) std::_Exit(11);
    });
    while (!raised)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (setOnceRaised.rlim_max != 0 && setrlimit(RLIMIT_RTTIME, &setOnceRaised) != 0)
        std::_Exit(12);
    go = true;
    ours.join();
    const std::string expected = std::string("thread priority: pen road (ours): ran ") + said +
                                 " without a pause at real-time priority; it gave "
                                 "real-time up and runs on at normal priority";
    const auto until = Clock::now() + std::chrono::seconds(3);
    for (bool heard = false; !heard; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (Clock::now() > until) std::_Exit(13);
        std::lock_guard guard(mutex);
        if (lines.empty() || lines.back().find("gave real-time up") == std::string::npos) continue;
        if (lines.back() != expected) std::_Exit(14);
        heard = true;
    }
    rlimit now{};
    getrlimit(RLIMIT_RTTIME, &now);
    if (now.rlim_cur != after.rlim_cur) std::_Exit(15);
    if (now.rlim_max != after.rlim_max) std::_Exit(16);
    std::_Exit(0);
}

}  // namespace

// SIGXCPU is the run-time guard's only when the kernel sent it for a watched real-time thread that
// ran past the run-time limit. A kill, a queued signal or one sent to the thread by its id, the
// CPU-time limit's warning taken by a real-time thread of ours while it runs, and the overrun of a
// real-time thread the guard does not watch all keep the action SIGXCPU had: the program ends by
// it, as it would without the guard, and no real-time thread is lowered for them.
TEST(RealtimeOverrunDeathTest, ASignalThatIsNoOverrunOfOursKeepsItsAction) {
    if (!mayBeRealtime()) GTEST_SKIP() << "this process may not make a thread real-time";
    GTEST_FLAG_SET(death_test_style, "fast");

    struct Case {
        const char* name;
        Sender sender;
    };
    const Case cases[] = {
        {"kill -XCPU of the process", Sender::kill},
        {"a queued SIGXCPU", Sender::sigqueue},
        {"SIGXCPU sent to the real-time thread by its id", Sender::tgkill},
        {"the CPU-time limit's warning while the real-time thread runs", Sender::cpuTimeLimit},
        {"a real-time thread the guard does not watch overruns", Sender::unwatchedOverrun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(sendAndWait(c.sender), ::testing::KilledBySignal(SIGXCPU), "");
    }
}

// The limit said is the one that fired, whoever set it (here, as `prlimit --rttime` would, once the
// thread runs under the program's own 200 ms), and the soft limit put back lies at most at half
// the hard one, so that a later overrun meets SIGXCPU before SIGKILL. A CPU-time limit far off
// takes nothing from the guard.
TEST(RealtimeOverrunDeathTest, AnOverrunIsSaidWithTheLimitThatFiredAndPutsItBackBelowTheHard) {
    if (!mayBeRealtime()) GTEST_SKIP() << "this process may not make a thread real-time";
    rlimit starting{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &starting), 0);
    if (starting.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "a hard run-time limit is in force";
    GTEST_FLAG_SET(death_test_style, "fast");

    struct Case {
        const char* name;
        rlimit setOnceRaised;  // {0, 0}: the program's own kept
        rlim_t cpuTimeLimit;   // seconds; RLIM_INFINITY for none
        const char* said;
        rlimit after;
    };
    const Case cases[] = {
        {"the program's own", {0, 0}, RLIM_INFINITY, "200 ms", {200'000, RLIM_INFINITY}},
        {"1 µs under a hard 100 ms", {1, 100'000}, RLIM_INFINITY, "1 µs", {1, 100'000}},
        {"90 ms under a hard 100 ms", {90'000, 100'000}, RLIM_INFINITY, "90 ms", {50'000, 100'000}},
        {"2.5 ms, with a CPU-time limit far off",
         {2'500, RLIM_INFINITY},
         600,
         "2.5 ms",
         {2'500, RLIM_INFINITY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(overrunAndSay(c.setOnceRaised, c.cpuTimeLimit, c.said, c.after),
                    ::testing::ExitedWithCode(0), "");
    }
}
