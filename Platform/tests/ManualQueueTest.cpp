/*
 * Checks a serial queue that is driven by hand: posted work waits until the test calls runReady,
 * and the queue's clock stands still until advance moves it. Tasks, delayed items, timers and a
 * socket source run on the test's own thread inside those calls, so plain locals can record what
 * ran and when. Timer deadlines are absolute times on the queue's clock, while postAfter takes a
 * delay.
 */
#include "Platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace vellox::platform;

namespace {

constexpr uint64_t ms = 1'000'000;

}  // namespace

TEST(ManualQueue, RunsPostedTasksInOrderOnlyWhenTold) {
    ManualQueue queue;
    std::string order;
    queue.post([&] {
        order += "a";
        EXPECT_TRUE(queue.isCurrent());
        // Posted from within a running task, so it lands behind "b", yet the same runReady call
        // still runs it and counts it: three tasks, order "abc".
        queue.post([&] { order += "c"; });
    });
    queue.post([&] { order += "b"; });
    EXPECT_EQ(order, "");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.runReady(), 3u);
    EXPECT_EQ(order, "abc");
}

TEST(ManualQueue, RunSyncRunsAsTheQueueAndRefusesFromInside) {
    ManualQueue queue;
    bool inside = false;
    queue.runSync([&] {
        inside = queue.isCurrent();
        EXPECT_THROW(queue.runSync([] {}), SerialQueueError);
        EXPECT_THROW(queue.runReady(), SerialQueueError);
    });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(ManualQueue, DelayedTasksRunAtTheirDeadlineUnlessCancelled) {
    ManualQueue queue("q", 1000);
    std::vector<uint64_t> ranAt;
    queue.postAfter(10 * ms, [&] { ranAt.push_back(queue.now()); });
    // A 0 in ranAt would betray that this item ran. Being cancelled, it must not count for
    // nextDeadline either, which gives 1000 + 10 ms and not 1000 + 5 ms.
    DelayedItem cancelled = queue.postAfter(5 * ms, [&] { ranAt.push_back(0); });
    cancelled.cancel();
    EXPECT_EQ(queue.nextDeadline(), 1000 + 10 * ms);

    // Stops one nanosecond short of the deadline, so the next advance(1) lands exactly on it.
    queue.advance(10 * ms - 1);
    EXPECT_TRUE(ranAt.empty());
    queue.advance(1);
    EXPECT_EQ(ranAt, (std::vector<uint64_t>{1000 + 10 * ms}));
    EXPECT_FALSE(queue.nextDeadline());
}

TEST(ManualQueue, RepeatingTimerKeepsItsPhaseUntilCancelled) {
    ManualQueue queue("q", 0);
    std::vector<uint64_t> fires;
    auto timer = queue.repeating(3 * ms, 50 * ms, [&] { fires.push_back(queue.now()); });
    // A single advance crosses four deadlines, and the handler must see the clock at each one: 3,
    // 53, 103 and 153 ms, not 160.
    queue.advance(160 * ms);
    EXPECT_EQ(fires, (std::vector<uint64_t>{3 * ms, 53 * ms, 103 * ms, 153 * ms}));

    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    queue.advance(500 * ms);
    EXPECT_EQ(fires.size(), 4u);
}

TEST(ManualQueue, RepeatingTimerStopsWhenItsHandleGoes) {
    ManualQueue queue("q", 0);
    int fires = 0;
    auto timer = queue.repeating(0, 10 * ms, [&] { ++fires; });
    queue.runReady();
    EXPECT_EQ(fires, 1);
    timer.reset();
    queue.advance(100 * ms);
    EXPECT_EQ(fires, 1);
}

TEST(ManualQueue, OneShotFiresOncePerArmingAtTheLatestDeadline) {
    ManualQueue queue("q", 0);
    std::vector<uint64_t> fires;
    auto timer = queue.oneShot([&] { fires.push_back(queue.now()); });
    timer->arm(50 * ms);
    timer->arm(20 * ms);  // replaces the first deadline
    EXPECT_TRUE(timer->isArmed());
    queue.advance(100 * ms);
    EXPECT_EQ(fires, (std::vector<uint64_t>{20 * ms}));
    EXPECT_FALSE(timer->isArmed());

    // The clock stands at 100 ms here, so this deadline is 50 ms ahead and the advance to 200 ms
    // would pass it if disarm had not taken effect.
    timer->arm(150 * ms);
    timer->disarm();
    queue.advance(100 * ms);
    EXPECT_EQ(fires.size(), 1u);

    timer->arm(queue.now());  // a deadline that has come fires on the next turn
    queue.runReady();
    EXPECT_EQ(fires.size(), 2u);
}

TEST(ManualQueue, ReadSourceIsLevelTriggeredAndCancelRunsTheCancelHandlerOnce) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ManualQueue queue;
    int reads = 0;
    int cancels = 0;
    std::unique_ptr<QueueSource> source;
    source = queue.readSource(
        pair[0],
        [&] {
            char byte;
            // The assertion returns from this lambda alone, not from the test.
            ASSERT_EQ(::read(pair[0], &byte, 1), 1);  // one byte per turn: the rest fires again
            ++reads;
        },
        [&] {
            // Closing pair[0] belongs to the cancel handler, so the test itself closes just
            // pair[1].
            ++cancels;
            ::close(pair[0]);
        });
    queue.runReady();
    EXPECT_EQ(reads, 0);

    ASSERT_EQ(::write(pair[1], "abc", 3), 3);
    queue.runReady();
    EXPECT_EQ(reads, 3);

    source->cancel();
    source->cancel();
    EXPECT_EQ(cancels, 1);
    // MSG_NOSIGNAL turns the broken connection into a -1 result; without it SIGPIPE would end the
    // test process.
    ASSERT_EQ(::send(pair[1], "d", 1, MSG_NOSIGNAL), -1);  // the read end is closed
    queue.runReady();
    EXPECT_EQ(reads, 3);
    source.reset();
    EXPECT_EQ(cancels, 1);
    ::close(pair[1]);
}
