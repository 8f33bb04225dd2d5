#include "PlatformLinux/AsioSerialQueue.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>

namespace vellox::platform {

namespace {

// std::chrono::steady_clock counts CLOCK_MONOTONIC on Linux, the same clock as MonotonicClock.
std::chrono::steady_clock::time_point timePoint(uint64_t nanos) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos));
}

}  // namespace

struct AsioSerialQueue::Impl {
    mutable asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
    MonotonicClock clock;
    std::atomic<uint64_t> pollUntil{0};  // see keepPollingUntil; 0 for none

    // A thread that never sleeps would hold its core for ever, and one raised to real time is
    // ended by the kernel once it has run too long without sleeping: a stretch of looking for
    // work ends after this long, and the thread waits in the kernel once before the next.
    static constexpr uint64_t longestPollNanos = 10'000'000;

    // The queue's thread: waits in the kernel for the next handler, or, while asked to keep
    // polling, looks for ready handlers (epoll_wait with no timeout) without sleeping.
    void run() {
        uint64_t pollingSince = 0;  // 0: the last wait was in the kernel
        while (!context.stopped()) {
            const uint64_t until = pollUntil.load(std::memory_order_relaxed);
            if (until != 0) {
                const uint64_t now = clock.now();
                if (pollingSince == 0) pollingSince = now;
                if (now < until && now - pollingSince < longestPollNanos) {
                    context.poll_one();
                    continue;
                }
            }
            pollingSince = 0;
            context.run_one();
        }
    }

    bool isCurrent() const { return context.get_executor().running_in_this_thread(); }

    // Runs now when called on the queue, else as the next task.
    template <class F> void onQueue(F&& f) {
        if (isCurrent()) {
            f();
        } else {
            asio::post(context, std::forward<F>(f));
        }
    }
};

namespace {

using Impl = AsioSerialQueue::Impl;

// Handlers in flight hold the state; the handle holds the queue's Impl as well, so the Asio
// objects never outlive their event loop.
struct RepeatingState : std::enable_shared_from_this<RepeatingState> {
    RepeatingState(Impl& impl, uint64_t first, uint64_t interval, SerialQueue::Task handler)
        : impl(impl), timer(impl.context), deadline(first),
          interval(std::max<uint64_t>(interval, 1)), handler(std::move(handler)) {}

    void arm() {
        timer.expires_at(timePoint(deadline));
        timer.async_wait(
            [self = shared_from_this()](const asio::error_code& error) { self->fired(error); });
    }

    void fired(const asio::error_code& error) {
        if (error || cancelled.load()) return;
        uint64_t now = impl.clock.now();
        if (now < deadline) {  // never early
            arm();
            return;
        }
        handler();
        if (cancelled.load()) return;
        now = impl.clock.now();
        uint64_t next = deadline + interval;
        if (next <= now) next = deadline + ((now - deadline) / interval + 1) * interval;
        deadline = next;
        arm();
    }

    Impl& impl;
    asio::steady_timer timer;
    uint64_t deadline;
    uint64_t interval;
    SerialQueue::Task handler;
    std::atomic<bool> cancelled{false};
};

class AsioRepeating final : public QueueSource {
public:
    AsioRepeating(std::shared_ptr<Impl> impl, std::shared_ptr<RepeatingState> state)
        : impl(std::move(impl)), state(std::move(state)) {}
    ~AsioRepeating() override { cancel(); }

    void cancel() override {
        if (state->cancelled.exchange(true)) return;
        impl->onQueue([state = state] { state->timer.cancel(); });
    }
    bool isCancelled() const override { return state->cancelled.load(); }

private:
    std::shared_ptr<Impl> impl;  // declared first: destroyed after the state
    std::shared_ptr<RepeatingState> state;
};

struct OneShotState : std::enable_shared_from_this<OneShotState> {
    OneShotState(Impl& impl, SerialQueue::Task handler)
        : impl(impl), timer(impl.context), handler(std::move(handler)) {}

    void wait() {
        waitingUntil = deadline;
        timer.expires_at(timePoint(deadline));
        timer.async_wait([self = shared_from_this(), generation = generation](
                             const asio::error_code& error) { self->fired(error, generation); });
    }

    // On the queue. A deadline no earlier than the wait already set is only noted: that wait ends
    // first and waits on to it, which spares resetting the kernel's timer each time a deadline
    // moves later (a QUIC connection moves its own after every packet).
    void arm(uint64_t newDeadline) {
        if (cancelled.load()) return;
        armed.store(true);
        deadline = newDeadline;
        if (waitingUntil != 0 && waitingUntil <= newDeadline) return;
        ++generation;
        wait();
    }

    // On the queue.
    void stopWaiting() {
        ++generation;
        waitingUntil = 0;
        timer.cancel();
    }

    void fired(const asio::error_code& error, uint64_t firedGeneration) {
        if (firedGeneration == generation) waitingUntil = 0;
        if (error || cancelled.load() || firedGeneration != generation || !armed.load()) return;
        if (impl.clock.now() < deadline) {
            wait();
            return;
        }
        armed.store(false);
        handler();
    }

    Impl& impl;
    asio::steady_timer timer;
    SerialQueue::Task handler;
    uint64_t deadline = 0;
    uint64_t generation = 0;
    uint64_t waitingUntil = 0;  // the deadline of the wait set in this generation, 0 for none
    std::atomic<bool> armed{false};
    std::atomic<bool> cancelled{false};
};

class AsioOneShot final : public OneShotTimer {
public:
    AsioOneShot(std::shared_ptr<Impl> impl, std::shared_ptr<OneShotState> state)
        : impl(std::move(impl)), state(std::move(state)) {}
    ~AsioOneShot() override { cancel(); }

    void arm(uint64_t deadline) override {
        if (state->cancelled.load()) return;
        state->armed.store(true);
        impl->onQueue([state = state, deadline] { state->arm(deadline); });
    }
    void disarm() override {
        state->armed.store(false);
        impl->onQueue([state = state] { state->stopWaiting(); });
    }
    bool isArmed() const override { return state->armed.load(); }

    void cancel() override {
        if (state->cancelled.exchange(true)) return;
        state->armed.store(false);
        impl->onQueue([state = state] { state->stopWaiting(); });
    }
    bool isCancelled() const override { return state->cancelled.load(); }

private:
    std::shared_ptr<Impl> impl;
    std::shared_ptr<OneShotState> state;
};

struct ReadState : std::enable_shared_from_this<ReadState> {
    ReadState(Impl& impl, int fd, SerialQueue::Task handler, SerialQueue::Task onCancel)
        : descriptor(impl.context, fd), handler(std::move(handler)), onCancel(std::move(onCancel)) {
    }

    ~ReadState() {
        // The queue is gone before the cancel reached it: stop watching without closing (the
        // descriptor is not ours) and still let the owner close it.
        release();
        runCancelHandler();
    }

    void wait() {
        descriptor.async_wait(
            asio::posix::descriptor_base::wait_read,
            [self = shared_from_this()](const asio::error_code& error) { self->ready(error); });
    }

    void ready(const asio::error_code& error) {
        if (cancelled.load() || error == asio::error::operation_aborted) return;
        handler();
        // Waiting again re-arms the descriptor, so data left unread fires again at once.
        if (!cancelled.load()) wait();
    }

    // On the queue.
    void finishCancel() {
        release();
        runCancelHandler();
    }

    void release() {
        if (descriptor.is_open()) {
            asio::error_code ignored;
            descriptor.cancel(ignored);
            descriptor.release();
        }
    }

    void runCancelHandler() {
        if (cancelHandled) return;
        cancelHandled = true;
        if (onCancel) onCancel();
    }

    asio::posix::stream_descriptor descriptor;
    SerialQueue::Task handler;
    SerialQueue::Task onCancel;
    std::atomic<bool> cancelled{false};
    bool cancelHandled = false;
};

class AsioReadSource final : public QueueSource {
public:
    AsioReadSource(std::shared_ptr<Impl> impl, std::shared_ptr<ReadState> state)
        : impl(std::move(impl)), state(std::move(state)) {}
    ~AsioReadSource() override { cancel(); }

    void cancel() override {
        if (state->cancelled.exchange(true)) return;
        impl->onQueue([state = state] { state->finishCancel(); });
    }
    bool isCancelled() const override { return state->cancelled.load(); }

private:
    std::shared_ptr<Impl> impl;
    std::shared_ptr<ReadState> state;
};

}  // namespace

AsioSerialQueue::AsioSerialQueue(std::string label)
    : label_(std::move(label)), impl(std::make_shared<Impl>()) {
    impl->thread = std::thread([impl = impl.get()] { impl->run(); });
    std::string name = label_.substr(0, 15);  // the kernel keeps 15 characters
    pthread_setname_np(impl->thread.native_handle(), name.c_str());
}

AsioSerialQueue::~AsioSerialQueue() {
    impl->work.reset();
    impl->context.stop();
    if (impl->thread.joinable()) impl->thread.join();
}

void AsioSerialQueue::post(Task task) {
    asio::post(impl->context, std::move(task));
}

DelayedItem AsioSerialQueue::postAfter(uint64_t delayNanos, Task task) {
    DelayedItem item;
    uint64_t now = clock_.now();
    uint64_t deadline = delayNanos > UINT64_MAX - now ? UINT64_MAX : now + delayNanos;
    impl->onQueue([impl = impl.get(), item, deadline, task = std::move(task)]() mutable {
        auto timer = std::make_shared<asio::steady_timer>(impl->context, timePoint(deadline));
        timer->async_wait([timer, item, task = std::move(task)](const asio::error_code& error) {
            if (error || item.isCancelled()) return;
            task();
        });
    });
    return item;
}

std::unique_ptr<QueueSource> AsioSerialQueue::repeating(uint64_t firstDeadline,
                                                        uint64_t intervalNanos, Task handler) {
    auto state =
        std::make_shared<RepeatingState>(*impl, firstDeadline, intervalNanos, std::move(handler));
    impl->onQueue([state] {
        if (!state->cancelled.load()) state->arm();
    });
    return std::make_unique<AsioRepeating>(impl, std::move(state));
}

std::unique_ptr<OneShotTimer> AsioSerialQueue::oneShot(Task handler) {
    auto state = std::make_shared<OneShotState>(*impl, std::move(handler));
    return std::make_unique<AsioOneShot>(impl, std::move(state));
}

std::unique_ptr<QueueSource> AsioSerialQueue::readSource(int fd, Task handler, Task onCancel) {
    auto state = std::make_shared<ReadState>(*impl, fd, std::move(handler), std::move(onCancel));
    impl->onQueue([state] {
        if (!state->cancelled.load()) state->wait();
    });
    return std::make_unique<AsioReadSource>(impl, std::move(state));
}

void AsioSerialQueue::runSync(Task task) {
    if (isCurrent()) throw SerialQueueError("runSync on its own queue: " + label_);
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(impl->context, [&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void AsioSerialQueue::keepPollingUntil(uint64_t deadline) {
    impl->pollUntil.store(deadline, std::memory_order_relaxed);
}

bool AsioSerialQueue::isCurrent() const {
    return impl->isCurrent();
}

}  // namespace vellox::platform
