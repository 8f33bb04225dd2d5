#pragma once

#include "Platform/Clock.h"
#include "Platform/SerialQueue.h"

#include <memory>
#include <string>

class QObject;

namespace vellox::app {

// The application's main thread as a serial queue: tasks, timers and read sources run on the Qt
// event loop, one at a time, so the companion model and the system adapters live where the
// windows do. Deadlines are monotonic nanoseconds; a timer never fires before its deadline.
// Made and destroyed on the main thread, after the application object.
class QtMainQueue final : public platform::SerialQueue {
public:
    explicit QtMainQueue(std::string label = "main");
    ~QtMainQueue() override;

    const std::string& label() const override { return label_; }
    const platform::Clock& clock() const override { return clock_; }

    void post(Task task) override;
    platform::DelayedItem postAfter(uint64_t delayNanos, Task task) override;
    std::unique_ptr<platform::QueueSource> repeating(uint64_t firstDeadline, uint64_t intervalNanos,
                                                     Task handler) override;
    std::unique_ptr<platform::OneShotTimer> oneShot(Task handler) override;
    std::unique_ptr<platform::QueueSource> readSource(int fd, Task handler, Task onCancel) override;
    // From another thread: runs the task on the main thread and waits for it.
    void runSync(Task task) override;
    bool isCurrent() const override;
    // Drops every posted task not yet run, so what they hold is let go while the queues and
    // services it may still reach are alive; the program calls it as it ends, before those go.
    void dropPending();

    // Milliseconds until a deadline, rounded up so nothing fires early.
    static int millisUntil(uint64_t deadline, uint64_t now);

private:
    std::string label_;
    platform::MonotonicClock clock_;
    std::unique_ptr<QObject> context_;
};

}  // namespace vellox::app
