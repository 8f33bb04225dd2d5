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
// The road: every job, and every wake for its owner's `Idle`, runs holding one lock, so what the
// owner keeps for them is only ever touched by one of them at a time. A caller may run a job of
// its own on its own thread, in its turn, while the road is free (runHere): nothing handed over
// waits, and no job or wake is under way. That job must never wait (it runs on a thread that may
// not be held); whatever may wait is handed over. So a desktop that answers costs no hop between
// threads, and one that stands still holds this thread only.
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
        // Asked on the road each time the thread is about to sleep, and after a job run here.
        std::function<Idle()> idle;
        // Run on the thread, on the road, when the descriptor turned readable or the time came.
        std::function<void()> woken;
    };

    explicit PostingThread(std::string name, Hooks hooks = {});
    ~PostingThread();
    PostingThread(const PostingThread&) = delete;
    PostingThread& operator=(const PostingThread&) = delete;

    void hand(Job job);
    // Runs `job` here and now, on the road, when the road is free and nothing handed over waits:
    // whether it ran. Never waits for the road. Once it ran, a thread asleep with nothing to wait
    // for is woken when its owner's `Idle` now asks for something; one that sleeps until a time
    // wakes then and asks again (what came due meanwhile is done by the jobs run here, or then).
    bool runHere(const std::function<void()>& job);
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
    bool runsBelowCaller();
    // Its kernel thread id.
    uint64_t threadId() const { return id; }

private:
    struct Handed {
        Job job;
        Clock::time_point at;
    };
    void run();
    // Sleeps until a job is handed over or what `idle` asks for comes, and runs `woken` then.
    void sleep();
    void wake();
    // Marks the thread awake, under `lock`: whether it slept.
    bool awake();

    const std::string name;
    const Hooks hooks;
    const int wakeFd;  // an eventfd: a job was handed over, the thread ends, or it asks sooner
    // Held by every job and wake, and by a job run here.
    InheritingMutex road;
    // Guards the jobs. Taken by the threads that hand jobs over, the receiver's among them: it
    // inherits. Taken after `road` where both are, never before it.
    mutable InheritingMutex lock;
    std::deque<Handed> jobs;
    bool sleeping = false;
    bool ending = false;
    // Written under the lock, read by a job run here without it: nothing handed over waits and
    // the thread does not end; it sleeps waiting for nothing besides a job.
    std::atomic<bool> clear{true};
    std::atomic<bool> asleepEndless{false};
    std::atomic<uint64_t> id{0};
    std::atomic<bool> raised{false};
    std::thread thread;  // last: it starts once everything it reads is made
};

}  // namespace vellox::probe
