#include "DisplayCapture/CapturePacer.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ThreadPriority.h"

namespace vellox::display {
namespace {

using Clock = std::chrono::steady_clock;

// How many times the calling thread has slept so far, as the kernel counts it. A sleep is also
// what ends a real-time thread's run against its limit.
int64_t timesSlept() {
    std::ifstream status("/proc/thread-self/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}

// Makes the asking thread real-time, as the program's priority may. A real-time thread has no
// timer slack: a wait whose deadline has already passed returns without sleeping, where a normal
// thread's slack would put it to sleep for a few microseconds anyway.
class FifoThreadPriority final : public platform::ThreadPriority {
public:
    platform::ThreadPriorityGrant raiseCurrentThread(platform::ThreadRole) override {
        sched_param parameter{};
        parameter.sched_priority = 1;
        if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) != 0) return {};
        return {platform::ThreadPriorityGrant::Kind::realtime, 1, "test"};
    }
    platform::ThreadPriorityGrant raiseThread(platform::ThreadRole, uint64_t) override {
        return {};
    }
};

// A real-time capture slower than its frame rate: every tick works on the processor for longer
// than a frame's interval, so every next tick is already due when one ends. The thread sleeps
// between any two ticks all the same, which is also what the kernel's run-time limit for a
// real-time thread counts from.
TEST(CapturePacer, ALateCaptureStillSleepsBetweenTicks) {
    struct Tick {
        int64_t sleptBefore = 0;
        int64_t sleptAfter = 0;
        Clock::time_point start;
        Clock::time_point end;
    };
    constexpr std::size_t tickCount = 6;
    std::vector<Tick> ticks;
    std::mutex lock;
    std::condition_variable finished;

    bool realtime = false;
    platform::installThreadPriority(std::make_shared<FifoThreadPriority>());
    CapturePacer pacer;
    pacer.setFramesPerSecond(100);
    pacer.start([] { return true; },
                [&] {
                    realtime = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
                    Tick tick;
                    tick.sleptBefore = timesSlept();
                    tick.start = Clock::now();
                    // 15 ms of work without a pause against a 10 ms interval.
                    while (Clock::now() - tick.start < std::chrono::milliseconds(15)) {
                    }
                    tick.sleptAfter = timesSlept();
                    tick.end = Clock::now();
                    std::lock_guard guard(lock);
                    ticks.push_back(tick);
                    if (ticks.size() < tickCount) return true;
                    finished.notify_all();
                    return false;
                });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(finished.wait_for(guard, std::chrono::seconds(10),
                                      [&] { return ticks.size() == tickCount; }));
    }
    pacer.stop();
    platform::installThreadPriority(nullptr);
    if (!realtime) GTEST_SKIP() << "this process may not make a thread real-time";

    ASSERT_GE(ticks.front().sleptBefore, 0) << "/proc/thread-self/status unreadable";
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i));
        EXPECT_GT(ticks[i].sleptBefore, ticks[i - 1].sleptAfter);
        EXPECT_GE(ticks[i].start - ticks[i - 1].end, CapturePacer::minimumPause);
    }
}

}  // namespace
}  // namespace vellox::display
