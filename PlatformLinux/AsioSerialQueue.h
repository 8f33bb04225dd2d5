#pragma once

#include <memory>
#include <string>

#include "Platform/Clock.h"
#include "Platform/SerialQueue.h"

namespace vellox::platform {

// A serial queue on a thread of its own (named after the label), driven by an Asio event loop.
// Deadlines are CLOCK_MONOTONIC nanoseconds. Destroying the queue lets the task that runs now
// finish, drops the tasks that have not started and joins the thread; it must not be destroyed
// from its own thread.
class AsioSerialQueue final : public SerialQueue {
public:
    explicit AsioSerialQueue(std::string label);
    ~AsioSerialQueue() override;

    AsioSerialQueue(const AsioSerialQueue&) = delete;
    AsioSerialQueue& operator=(const AsioSerialQueue&) = delete;

    const std::string& label() const override { return label_; }
    const Clock& clock() const override { return clock_; }

    void post(Task task) override;
    DelayedItem postAfter(uint64_t delayNanos, Task task) override;
    std::unique_ptr<QueueSource> repeating(uint64_t firstDeadline, uint64_t intervalNanos,
                                           Task handler) override;
    std::unique_ptr<OneShotTimer> oneShot(Task handler) override;
    std::unique_ptr<QueueSource> readSource(int fd, Task handler, Task onCancel) override;
    void runSync(Task task) override;
    void keepPollingUntil(uint64_t deadline) override;
    bool isCurrent() const override;

    struct Impl;

private:
    std::string label_;
    MonotonicClock clock_;
    std::shared_ptr<Impl> impl;
};

}  // namespace vellox::platform
