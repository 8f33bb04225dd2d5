#pragma once

#include "PenInputLinux/InheritingMutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vellox::probe {

// A thread of its own on which input is posted to a desktop that can stand still (an X server
// another client holds grabbed, or one stopped or swapping): whoever hands a job over is never
// held by it longer than it chose to wait. Jobs run one at a time in the order they were handed
// over; each is told when it was handed over, so that one that waited behind a stall can tell.
// Jobs still waiting when it is destroyed are dropped; the one under way is finished first.
//
// It carries the pen's samples, so it runs at the pen's priority: it takes the name it is given
// (what `ps -L` shows) and raises itself as the receiver's thread is raised, once the program has
// installed its priority. With nothing handed over it sleeps until a job comes, or until what its
// owner's `Idle` asks to wait for: a descriptor to turn readable, or a time (work that must be
// retried without being asked, such as a release a server has not confirmed yet); `woken` then
// runs on the thread. Handing over and asking are safe from any thread but the posting thread.
class PostingThread {
public:
    using Clock = std::chrono::steady_clock;
    using Job = std::function<void(Clock::time_point handedAt)>;

    // What the thread waits for besides a job while none is handed over.
    struct Idle {
        int fd = -1;  // none when negative
        std::optional<Clock::time_point> until;
    };
    struct Hooks {
        // Asked on the thread each time it is about to sleep.
        std::function<Idle()> idle;
        // Run on the thread when the descriptor turned readable or the time came.
        std::function<void()> woken;
    };

    explicit PostingThread(std::string name, Hooks hooks = {});
    ~PostingThread();
    PostingThread(const PostingThread&) = delete;
    PostingThread& operator=(const PostingThread&) = delete;

    void hand(Job job);
    // Hands `job` over and waits for its result at most `bound`: nothing when it has not run by
    // then (it still runs later). What it throws is thrown here when it ran in time.
    template <typename T>
    std::optional<T> ask(std::function<T(Clock::time_point)> job, Clock::duration bound) {
        auto task = std::make_shared<std::packaged_task<T(Clock::time_point)>>(std::move(job));
        std::future<T> result = task->get_future();
        hand([task](Clock::time_point handedAt) { (*task)(handedAt); });
        if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
        return result.get();
    }
    // Whether every job handed over before this call has run, waiting at most `bound`.
    bool drained(Clock::duration bound);
    // How many jobs wait to run, the one under way not counted.
    std::size_t waiting() const;
    // Whether it runs at a lower priority than the calling thread, which must then not wait on it
    // (a busy desktop would starve it, and the caller with it). Any thread.
    bool runsBelowCaller() const;
    // Its kernel thread id.
    uint64_t threadId() const { return id; }

private:
    struct Handed {
        Job job;
        Clock::time_point at;
    };
    void run();
    // Sleeps until a job is handed over or what `idle` asks for comes; with the lock held.
    void sleep(std::unique_lock<InheritingMutex>& held);

    const std::string name;
    const Hooks hooks;
    const int wakeFd;  // an eventfd: a job was handed over, or the thread ends
    // Taken by the threads that hand jobs over, the receiver's among them: it inherits.
    mutable InheritingMutex lock;
    std::deque<Handed> jobs;
    bool sleeping = false;
    bool ending = false;
    std::atomic<uint64_t> id{0};
    std::thread thread;  // last: it starts once everything it reads is made
};

}  // namespace vellox::probe
