/*
 * Checks that a census of threads finds those started by the calling thread since the census was
 * made, and that the in-memory thread priority records who asked for what. HeldThreads keeps
 * threads alive for the census: start() returns once they have reported their ids, and release()
 * lets them end and joins them.
 */
#include "Platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vellox::platform;

namespace {

// Threads that stay alive until released, each saying its kernel id once it runs.
class HeldThreads {
public:
    ~HeldThreads() { release(); }

    // The wait compares totals, so a second call also works: after start(1) and start(2) it needs
    // three ids.
    void start(int count) {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this] {
                std::unique_lock guard(mutex);
                ids.push_back(currentThreadId());
                changed.notify_all();
                // Waiting gives up the mutex, so the next thread can add its id. The predicate
                // covers a release that came before this wait.
                changed.wait(guard, [this] { return released; });
            });
        }
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return ids.size() >= threads.size(); });
    }

    std::vector<uint64_t> started() {
        std::lock_guard guard(mutex);
        // Ids arrive in whatever order the threads got to run, so they are sorted to compare with
        // the census.
        std::vector<uint64_t> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    void release() {
        {
            std::lock_guard guard(mutex);
            released = true;
        }
        changed.notify_all();
        // Threads already joined are skipped, which lets the destructor call release() again after
        // a test has done so.
        for (auto& thread : threads)
            if (thread.joinable()) thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> ids;
    bool released = false;
    std::vector<std::thread> threads;
};

}  // namespace

TEST(StartedThreads, FindsTheThreadsTheCallerStartedAndNoOthers) {
    HeldThreads earlier;
    earlier.start(1);
    StartedThreads census;
    HeldThreads mine;
    mine.start(3);

    // A thread made meanwhile by a thread of another name is not the call's.
    HeldThreads other;
    std::thread maker([&] {
        // On Linux a new thread inherits its creator's name, so the rename must come before
        // start() for the held thread to carry it.
        pthread_setname_np(pthread_self(), "another maker");
        other.start(1);
    });
    maker.join();

    const std::vector<uint64_t> started = mine.started();
    EXPECT_EQ(census.started(), started);
    EXPECT_EQ(started.size(), 3u);
    EXPECT_EQ(std::count(started.begin(), started.end(), currentThreadId()), 0);

    // Threads that have ended are no longer found.
    mine.release();
    EXPECT_TRUE(census.started().empty());
}

TEST(MemoryThreadPriority, RemembersWhoAskedAndWhichThreadWasRaised) {
    auto priority = std::make_shared<MemoryThreadPriority>();
    priority->setGrant({ThreadPriorityGrant::Kind::realtime, 5, "test"});
    installThreadPriority(priority);
    uint64_t asker = 0;
    std::thread([&] {
        asker = currentThreadId();
        EXPECT_EQ(raiseThisThread(ThreadRole::displayEncode).level, 5);
    }).join();
    raiseThreads(ThreadRole::displayEncode, {11, 12});
    // The test keeps its own shared_ptr, so the requests can still be read after this.
    installThreadPriority(nullptr);
    raiseThreads(ThreadRole::displayEncode, {13});  // nothing installed: nobody is asked

    const auto requests = priority->requests();
    // One request comes from raiseThisThread and two from the ids 11 and 12; 13 was asked for
    // after the uninstall and leaves no trace.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].threadId, asker);
    EXPECT_NE(requests[0].thread, std::thread::id());
    EXPECT_EQ(requests[1].threadId, 11u);
    // A thread named just by its kernel id has no std::thread::id, so the default value stands
    // there.
    EXPECT_EQ(requests[1].thread, std::thread::id());
    EXPECT_EQ(requests[2].threadId, 12u);
    EXPECT_EQ(requests[2].role, ThreadRole::displayEncode);
}
