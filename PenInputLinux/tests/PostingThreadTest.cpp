#include "PenInputLinux/PostingThread.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace vellox::probe;
using namespace std::chrono_literals;

namespace {

std::string nameOf(uint64_t thread) {
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

// The thread ps shows by name runs jobs in order, each told when it was handed over.
TEST(PostingThread, RunsJobsInOrderUnderItsName) {
    PostingThread thread("vellox.posting");
    EXPECT_EQ(nameOf(thread.threadId()), "vellox.posting");
    std::vector<int> ran;
    std::vector<PostingThread::Clock::time_point> handed;
    for (int i = 0; i < 100; ++i)
        thread.hand([&, i](PostingThread::Clock::time_point at) {
            ran.push_back(i);
            handed.push_back(at);
        });
    ASSERT_TRUE(thread.drained(5s));
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[i], i);
    EXPECT_TRUE(std::is_sorted(handed.begin(), handed.end()));
}

// With nothing handed over and nothing asked for, it sleeps: no wake but for a job, the time its
// owner asks for, or the descriptor its owner watches.
TEST(PostingThread, SleepsUntilAJobTheTimeOrTheDescriptorItIsAskedFor) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<int> asked{0};
    std::atomic<int> woken{0};
    std::atomic<bool> watch{false};
    std::atomic<PostingThread::Clock::rep> until{0};
    PostingThread thread("posting.test", {[&] {
                                              ++asked;
                                              PostingThread::Idle idle;
                                              if (watch) idle.fd = fd;
                                              if (until.load() != 0)
                                                  idle.until = PostingThread::Clock::time_point(
                                                      PostingThread::Clock::duration(until.load()));
                                              return idle;
                                          },
                                          [&] {
                                              ++woken;
                                              until = 0;
                                              uint64_t count = 0;
                                              (void)!read(fd, &count, sizeof count);
                                          }});
    ASSERT_TRUE(thread.drained(5s));
    std::this_thread::sleep_for(50ms);  // it goes to sleep once done with the last job
    const int before = asked;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(asked, before) << "it woke with nothing to do";
    EXPECT_EQ(woken, 0);

    // A time asked for.
    thread.hand(
        [&](auto) { until = (PostingThread::Clock::now() + 50ms).time_since_epoch().count(); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(woken, 1);

    // A descriptor watched.
    thread.hand([&](auto) { watch = true; });
    ASSERT_TRUE(thread.drained(5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woken, 1);
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(woken, 2);
    watch = false;
    thread.hand([](auto) {});
    ASSERT_TRUE(thread.drained(5s));
    close(fd);
}

// A thread that waits on the posting thread waits only on one that is not below it.
TEST(PostingThread, SaysWhenItRunsBelowTheCaller) {
    PostingThread thread("posting.test");
    EXPECT_FALSE(thread.runsBelowCaller());
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.threadId()));
    if (nice >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(thread.threadId()), nice + 1), 0);
    EXPECT_TRUE(thread.runsBelowCaller());
}

// A job of the caller's own runs on the caller's thread, in its turn, only while the road is free:
// never while a job runs or waits, and never waiting for one. What it leaves for the thread to do
// later wakes the sleeping thread for it.
TEST(PostingThread, RunsAJobHereOnlyWhileTheRoadIsFreeAndWakesForWhatItLeft) {
    std::atomic<PostingThread::Clock::rep> until{0};
    std::atomic<int> woken{0};
    PostingThread thread("posting.test", {[&] {
                                              PostingThread::Idle idle;
                                              if (until.load() != 0)
                                                  idle.until = PostingThread::Clock::time_point(
                                                      PostingThread::Clock::duration(until.load()));
                                              return idle;
                                          },
                                          [&] {
                                              ++woken;
                                              until = 0;
                                          }});
    // The thread lets go of the road a moment after its last job has answered.
    const auto runHereSoon = [&thread](const std::function<void()>& job) {
        const auto until = PostingThread::Clock::now() + 5s;
        while (!thread.runHere(job)) {
            if (PostingThread::Clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };
    ASSERT_TRUE(thread.drained(5s));
    std::thread::id ranOn;
    EXPECT_TRUE(runHereSoon([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // A job under way, and one waiting behind it: nothing runs here, and nothing waits for them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> order;
    thread.hand([&, released](auto) {
        released.wait();
        order.push_back(1);
    });
    thread.hand([&](auto) { order.push_back(2); });
    std::this_thread::sleep_for(50ms);
    // (A wait for the road would never end: the job under way waits for this thread.)
    EXPECT_FALSE(thread.runHere([&] { order.push_back(3); }));
    release.set_value();
    ASSERT_TRUE(thread.drained(5s));
    EXPECT_TRUE(runHereSoon([&] { order.push_back(3); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // The thread sleeps with nothing asked for; a job here that asks for a time wakes it then.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(runHereSoon(
        [&] { until = (PostingThread::Clock::now() + 50ms).time_since_epoch().count(); }));
    const auto deadline = PostingThread::Clock::now() + 5s;
    while (woken == 0 && PostingThread::Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(woken, 1);
}
