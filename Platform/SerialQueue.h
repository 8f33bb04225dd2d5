#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Clock.h"

namespace vellox::platform {

// A token for one delayed task. Cancelling it before the task starts means the task never runs;
// dropping the token does not cancel. Copies share the same task.
class DelayedItem {
public:
    DelayedItem() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() { cancelled_->store(true); }
    bool isCancelled() const { return cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// A timer or read source of a queue. Cancelling is idempotent; once cancel() has returned on the
// queue, the handler never runs again. Destroying the handle cancels it.
class QueueSource {
public:
    virtual ~QueueSource() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// A one-shot timer that can be armed again: arming replaces the previous deadline, and the
// handler runs once per arming, never before the deadline (no leeway).
class OneShotTimer : public QueueSource {
public:
    // Deadline in the queue's clock (monotonic nanoseconds). A deadline already passed fires as
    // soon as the queue gets to it. Arming a cancelled timer does nothing.
    virtual void arm(uint64_t deadline) = 0;
    virtual void disarm() = 0;
    virtual bool isArmed() const = 0;
};

// Thrown by runSync when it is called from its own queue (it would wait on itself forever).
class SerialQueueError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One serial executor: tasks, timers and read handlers run one at a time, in order, on it. The
// link services, the receiver and the streamer each live on one. Time is the queue's clock, so a
// queue with a virtual clock drives them in tests without sleeping.
class SerialQueue {
public:
    using Task = std::function<void()>;

    virtual ~SerialQueue() = default;

    virtual const std::string& label() const = 0;
    // The clock that deadlines are measured in.
    virtual const Clock& clock() const = 0;
    uint64_t now() const { return clock().now(); }

    // Runs the task after everything already posted.
    virtual void post(Task task) = 0;
    // Runs the task once delayNanos have passed, unless the returned token is cancelled first.
    virtual DelayedItem postAfter(uint64_t delayNanos, Task task) = 0;

    // A timer that fires first at firstDeadline and then every intervalNanos, with no leeway.
    // Each deadline is the previous one plus the interval; deadlines missed while the queue was
    // busy are folded into one call, keeping the phase.
    virtual std::unique_ptr<QueueSource> repeating(uint64_t firstDeadline, uint64_t intervalNanos,
                                                   Task handler) = 0;
    // A disarmed one-shot timer.
    virtual std::unique_ptr<OneShotTimer> oneShot(Task handler) = 0;

    // Level-triggered: the handler runs while the descriptor is readable (data, end of stream or
    // an error), once per turn, until the source is cancelled. onCancel runs on the queue after the
    // cancel, once the queue no longer watches the descriptor: it is where the descriptor may be
    // closed. The queue never closes the descriptor itself.
    virtual std::unique_ptr<QueueSource> readSource(int fd, Task handler, Task onCancel) = 0;

    // Runs the task on the queue and waits for it. Throws SerialQueueError on the queue itself.
    virtual void runSync(Task task) = 0;

    // Asks the queue's thread to keep looking for work instead of sleeping in the kernel until
    // the deadline (the queue's clock), so that work arriving before then starts without waking
    // the thread: for bursts expected soon, at the cost of the CPU the looking takes. A later
    // call replaces the deadline; 0 ends it. The queue bounds each stretch itself and may ignore
    // the request altogether (this default does).
    virtual void keepPollingUntil(uint64_t deadline) { (void)deadline; }

    // True while the calling thread is running one of this queue's tasks or handlers.
    virtual bool isCurrent() const = 0;
};

}  // namespace vellox::platform
