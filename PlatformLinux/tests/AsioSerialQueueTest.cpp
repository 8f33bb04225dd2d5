#include "PlatformLinux/AsioSerialQueue.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vellox::platform;

namespace {

constexpr uint64_t ms = 1'000'000;

// Waits (in real time, generously) until the predicate holds on the queue.
template <class Predicate> bool eventually(SerialQueue& queue, Predicate predicate) {
    for (int i = 0; i < 2000; ++i) {
        bool done = false;
        queue.runSync([&] { done = predicate(); });
        if (done) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(AsioSerialQueue, RunsTasksInOrderOnItsOwnThread) {
    AsioSerialQueue queue("vellox.test");
    std::string order;
    std::thread::id worker;
    for (char c : std::string("abcdef")) {
        queue.post([&, c] {
            order += c;
            worker = std::this_thread::get_id();
        });
    }
    bool current = false;
    queue.runSync([&] { current = queue.isCurrent(); });
    EXPECT_EQ(order, "abcdef");
    EXPECT_TRUE(current);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
}

TEST(AsioSerialQueue, RunSyncRefusesToWaitOnItself) {
    AsioSerialQueue queue("vellox.test");
    bool refused = false;
    queue.runSync([&] {
        try {
            queue.runSync([] {});
        } catch (const SerialQueueError&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
}

TEST(AsioSerialQueue, DelayedTaskNeverRunsEarlyAndCancelStopsIt) {
    AsioSerialQueue queue("vellox.test");
    uint64_t posted = queue.now();
    uint64_t ranAt = 0;
    bool cancelledRan = false;
    queue.postAfter(20 * ms, [&] { ranAt = queue.now(); });
    DelayedItem item = queue.postAfter(5 * ms, [&] { cancelledRan = true; });
    item.cancel();
    ASSERT_TRUE(eventually(queue, [&] { return ranAt != 0; }));
    EXPECT_GE(ranAt, posted + 20 * ms);
    EXPECT_FALSE(cancelledRan);
}

TEST(AsioSerialQueue, RepeatingTimerReArmsFromItsPreviousDeadline) {
    AsioSerialQueue queue("vellox.test");
    const uint64_t first = queue.now() + 5 * ms;
    const uint64_t interval = 10 * ms;
    std::vector<uint64_t> fires;
    std::unique_ptr<QueueSource> timer;
    queue.runSync([&] {
        timer = queue.repeating(first, interval, [&] {
            fires.push_back(queue.now());
            // A slow handler: the deadlines it covers fold into the next call.
            if (fires.size() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(35));
        });
    });
    ASSERT_TRUE(eventually(queue, [&] { return fires.size() >= 4; }));
    queue.runSync([&] { timer->cancel(); });
    std::size_t count = 0;
    queue.runSync([&] { count = fires.size(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    queue.runSync([&] { EXPECT_EQ(fires.size(), count); });

    EXPECT_GE(fires[0], first);
    EXPECT_GE(fires[1], first + interval);
    // The deadlines the slow handler covered fold into one call instead of a burst.
    EXPECT_GE(fires[2], fires[1] + 35 * ms);
    // The next call waits for the first deadline after the folded one, however late that ran.
    EXPECT_GT((fires[3] - first) / interval, (fires[2] - first) / interval);
}

TEST(AsioSerialQueue, OneShotFiresOnceAtTheReplacedDeadline) {
    AsioSerialQueue queue("vellox.test");
    std::vector<uint64_t> fires;
    std::unique_ptr<OneShotTimer> timer;
    uint64_t armedAt = 0;
    queue.runSync([&] {
        timer = queue.oneShot([&] { fires.push_back(queue.now()); });
        armedAt = queue.now();
        timer->arm(armedAt + 200 * ms);
        timer->arm(armedAt + 10 * ms);
    });
    ASSERT_TRUE(eventually(queue, [&] { return !fires.empty(); }));
    EXPECT_GE(fires[0], armedAt + 10 * ms);
    EXPECT_LT(fires[0], armedAt + 200 * ms);
    queue.runSync([&] {
        EXPECT_FALSE(timer->isArmed());
        timer->arm(queue.now() + 5 * ms);
    });
    ASSERT_TRUE(eventually(queue, [&] { return fires.size() == 2; }));
    queue.runSync([&] { timer.reset(); });
}

// A deadline moved later while a wait is set is kept without resetting that wait: the timer must
// still fire once, never before the latest deadline, and a disarm or cancel in between must not
// leave it waiting on a wait that is gone.
TEST(AsioSerialQueue, OneShotMovedLaterFiresOnceAtTheLatestDeadline) {
    struct Case {
        const char* name;
        bool disarmBetween;
        uint64_t first, second;  // after arming, ms
    };
    const Case cases[] = {
        {"later", false, 5, 40},
        {"same", false, 20, 20},
        {"later after a disarm", true, 5, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsioSerialQueue queue("vellox.test");
        std::vector<uint64_t> fires;
        std::unique_ptr<OneShotTimer> timer;
        uint64_t armedAt = 0;
        queue.runSync([&] {
            timer = queue.oneShot([&] { fires.push_back(queue.now()); });
            armedAt = queue.now();
            timer->arm(armedAt + c.first * ms);
            if (c.disarmBetween) timer->disarm();
            timer->arm(armedAt + c.second * ms);
        });
        ASSERT_TRUE(eventually(queue, [&] { return !fires.empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.second + 20));
        queue.runSync([&] {
            EXPECT_EQ(fires.size(), 1u);
            EXPECT_GE(fires[0], armedAt + c.second * ms);
            EXPECT_FALSE(timer->isArmed());
        });
        // Cancelled while a wait is set: it never fires, and arming it does nothing.
        queue.runSync([&] {
            timer->arm(queue.now() + 5 * ms);
            timer->cancel();
            timer->arm(queue.now() + 10 * ms);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queue.runSync([&] {
            EXPECT_EQ(fires.size(), 1u);
            timer.reset();
        });
    }
}

TEST(AsioSerialQueue, ReadSourceIsLevelTriggeredAndClosesThroughItsCancelHandler) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    AsioSerialQueue queue("vellox.test");
    int reads = 0;
    bool cancelOnQueue = false;
    std::unique_ptr<QueueSource> source;
    queue.runSync([&] {
        source = queue.readSource(
            pair[0],
            [&] {
                char byte;
                if (::read(pair[0], &byte, 1) == 1) ++reads;
                if (reads == 5) source->cancel();  // cancelling from inside the handler
            },
            [&, fd = pair[0]] {
                cancelOnQueue = queue.isCurrent();
                ::close(fd);
            });
    });
    ASSERT_EQ(::write(pair[1], "hello", 5), 5);
    ASSERT_TRUE(eventually(queue, [&] { return source->isCancelled(); }));
    queue.runSync([&] {
        EXPECT_EQ(reads, 5);
        EXPECT_TRUE(cancelOnQueue);
    });
    // The read end is closed: the peer sees it.
    char byte = 0;
    EXPECT_EQ(::read(pair[1], &byte, 1), 0);
    queue.runSync([&] { source.reset(); });
    ::close(pair[1]);
}

TEST(AsioSerialQueue, SourcesDroppedOffTheQueueStillRunTheirCancelHandler) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    {
        AsioSerialQueue queue("vellox.test");
        auto source = queue.readSource(
            pair[0], [] {},
            [&, fd = pair[0]] {
                ::close(fd);
                std::lock_guard lock(mutex);
                closed = true;
                changed.notify_all();
            });
        source.reset();
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return closed; });
    }
    EXPECT_TRUE(closed);
    ::close(pair[1]);
}

namespace {

// The queue thread's scheduler state as the kernel shows it: 'S' while it sleeps in a wait.
char threadState(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

bool seenSleeping(pid_t thread) {
    for (int i = 0; i < 2000; ++i) {
        if (threadState(thread) == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(AsioSerialQueue, WhilePollingItRunsReadsTimersAndPostsAndStillSleepsInTheKernel) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    AsioSerialQueue queue("vellox.test");
    pid_t thread = 0;
    int reads = 0;
    std::unique_ptr<QueueSource> source;
    std::unique_ptr<OneShotTimer> timer;
    uint64_t armedFor = 0;
    uint64_t firedAt = 0;
    queue.runSync([&] {
        thread = static_cast<pid_t>(::syscall(SYS_gettid));
        source = queue.readSource(
            pair[0],
            [&] {
                char byte;
                if (::read(pair[0], &byte, 1) == 1) ++reads;
            },
            [fd = pair[0]] { ::close(fd); });
        timer = queue.oneShot([&] { firedAt = queue.now(); });
        // Far longer than one stretch of polling may last.
        queue.keepPollingUntil(queue.now() + 3600'000 * ms);
        armedFor = queue.now() + 20 * ms;
        timer->arm(armedFor);
    });
    ASSERT_EQ(::write(pair[1], "ab", 2), 2);
    bool posted = false;
    queue.post([&] { posted = true; });
    EXPECT_TRUE(eventually(queue, [&] { return reads == 2 && posted && firedAt != 0; }));
    queue.runSync([&] { EXPECT_GE(firedAt, armedFor); });
    // With nothing to do, the thread waits in the kernel once a stretch has lasted its longest.
    EXPECT_TRUE(seenSleeping(thread));
    // Work that comes while it sleeps still wakes it.
    ASSERT_EQ(::write(pair[1], "c", 1), 1);
    EXPECT_TRUE(eventually(queue, [&] { return reads == 3; }));

    // A request that ends soon ends with it; destroying a polling queue stops it at once.
    queue.runSync([&] { queue.keepPollingUntil(queue.now() + 5 * ms); });
    EXPECT_TRUE(seenSleeping(thread));
    queue.runSync([&] {
        queue.keepPollingUntil(queue.now() + 3600'000 * ms);
        source.reset();
        timer.reset();
    });
    ::close(pair[1]);
}
