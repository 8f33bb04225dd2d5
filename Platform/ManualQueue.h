#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/SerialQueue.h"

namespace vellox::platform {

// A serial queue for tests: nothing runs until the test says so, on the test's own thread, and
// time is a virtual clock that moves only through advance(). Read sources watch real descriptors
// (polled without waiting), so services can talk over real sockets to doubles on the same queue
// and the whole exchange stays deterministic.
//
// Within one turn, posted tasks run first (in order), then due timers (earliest deadline first),
// then the handlers of readable descriptors.
class ManualQueue final : public SerialQueue {
public:
    explicit ManualQueue(std::string label = "manual", uint64_t start = 1'000'000'000);
    ~ManualQueue() override;

    ManualQueue(const ManualQueue&) = delete;
    ManualQueue& operator=(const ManualQueue&) = delete;

    const std::string& label() const override { return label_; }
    const Clock& clock() const override { return clock_; }

    void post(Task task) override;
    DelayedItem postAfter(uint64_t delayNanos, Task task) override;
    std::unique_ptr<QueueSource> repeating(uint64_t firstDeadline, uint64_t intervalNanos,
                                           Task handler) override;
    std::unique_ptr<OneShotTimer> oneShot(Task handler) override;
    std::unique_ptr<QueueSource> readSource(int fd, Task handler, Task onCancel) override;
    // Runs the task at once, as if on the queue. Throws SerialQueueError from inside the queue.
    void runSync(Task task) override;
    bool isCurrent() const override;
    // Only noted: this queue never waits, so it has nothing to poll. pollingUntil() reads it back.
    void keepPollingUntil(uint64_t deadline) override { pollingUntil_ = deadline; }
    uint64_t pollingUntil() const { return pollingUntil_; }

    // Runs everything that is due at the current time until nothing is; returns how many tasks
    // and handlers ran. Throws SerialQueueError when called from inside the queue, or when it does
    // not settle (a read handler that never drains its descriptor).
    std::size_t runReady();
    // Moves the clock forward by nanos, stopping at every deadline on the way to run what is due.
    void advance(uint64_t nanos);
    void advanceTo(uint64_t time);
    // Moves the clock forward by nanos without running anything on the way, as a queue that stood
    // still (a stalled process) finds it: what fell due meanwhile runs at the next turn, timers
    // before readable descriptors.
    void standStill(uint64_t nanos);
    // The earliest deadline of a live timer or delayed task.
    std::optional<uint64_t> nextDeadline() const;
    // From now on timers and delayed tasks run this long after their deadlines, as they do on a
    // loaded machine (0, the default: at their deadlines).
    void setTimerLateness(uint64_t nanos) { lateness = nanos; }

    struct Scheduled;
    struct Watch;

private:
    friend class ManualOneShot;
    friend class ManualRepeating;
    friend class ManualReadSource;

    void schedule(uint64_t deadline, std::shared_ptr<Scheduled> item);
    bool runOneTask();
    bool runOneDueTimer();
    bool runReadableHandlers();
    void runGuarded(const Task& task);

    std::string label_;
    ManualClock clock_;
    uint64_t pollingUntil_ = 0;
    std::deque<Task> tasks;
    std::multimap<std::pair<uint64_t, uint64_t>, std::shared_ptr<Scheduled>> timers;
    std::vector<std::shared_ptr<Watch>> watches;
    uint64_t nextSequence = 0;
    uint64_t lateness = 0;
    bool running = false;
    std::thread::id runner;
    std::shared_ptr<bool> alive;
};

}  // namespace vellox::platform
