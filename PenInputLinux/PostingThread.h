#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vellox::probe {

// A thread of its own on which input is posted to a desktop that can stand still (an X server
// another client holds grabbed, or one stopped or swapping): whoever hands a job over is never
// held by it longer than it chose to wait. Jobs run one at a time in the order they were handed
// over; each is told when it was handed over, so that one that waited behind a stall can tell.
// When nothing is handed over for `idleEvery`, `idle` runs on the thread (work that must be
// retried without being asked, such as a release a server has not confirmed yet). Jobs still
// waiting when it is destroyed are dropped; the one under way is finished first. Handing over and
// asking are safe from any thread but the posting thread itself.
class PostingThread {
public:
    using Clock = std::chrono::steady_clock;
    using Job = std::function<void(Clock::time_point handedAt)>;

    explicit PostingThread(std::function<void()> idle = {},
                           Clock::duration idleEvery = std::chrono::seconds(1));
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

private:
    struct Handed {
        Job job;
        Clock::time_point at;
    };
    void run();

    const std::function<void()> idle;
    const Clock::duration idleEvery;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Handed> jobs;
    bool ending = false;
    std::thread thread;  // last: it starts once everything it reads is made
};

}  // namespace vellox::probe
