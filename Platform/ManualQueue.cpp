/*
 * Runs queued work by hand on the calling thread. Tasks wait in a deque, timers in a map ordered
 * by deadline and watched descriptors in a list; runReady() takes one piece of work at a time from
 * these until none is left. advanceTo() steps the virtual clock from deadline to deadline and
 * calls runReady() at each. Cancelled or re-armed timers stay in the map until they come due and
 * are then dropped, because each entry asks shared state whether it still counts.
 */
#include "Platform/ManualQueue.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace vellox::platform {

// One entry in the timer map. live is asked before the entry counts as work or as the next
// deadline; fire does the work.
struct ManualQueue::Scheduled {
    std::function<bool()> live;
    Task fire;
};

struct ManualQueue::Watch {
    int fd = -1;
    Task handler;
    Task onCancel;
    bool cancelled = false;
    bool cancelHandled = false;

    void finishCancel() {
        if (cancelHandled) return;
        // Set before the call, so a cancel action that leads back here does not run twice.
        cancelHandled = true;
        if (onCancel) onCancel();
    }
};

namespace {

// Far more turns than any test needs; a queue that never settles is a fault of the test's doubles.
constexpr std::size_t maxTurns = 1'000'000;

uint64_t addClamped(uint64_t a, uint64_t b) {
    // Compares with the room left instead of adding first, since the sum would wrap; a deadline
    // past the end of the clock becomes UINT64_MAX.
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

class ManualRepeating final : public QueueSource {
public:
    ManualRepeating(ManualQueue& queue, uint64_t interval, ManualQueue::Task handler)
        : queue(queue), alive(queue.alive), state(std::make_shared<State>()) {
        // At least 1, because the catch-up step in armState divides by the interval.
        state->interval = std::max<uint64_t>(interval, 1);
        state->handler = std::move(handler);
    }
    ~ManualRepeating() override { cancel(); }

    void arm(uint64_t deadline) { armState(queue, state, deadline); }

    void cancel() override { state->cancelled = true; }
    bool isCancelled() const override { return state->cancelled; }

private:
    struct State {
        uint64_t interval = 1;
        ManualQueue::Task handler;
        bool cancelled = false;
    };

    // Static and working on the shared state, because the handler may destroy the timer object
    // while its entry is running.
    static void armState(ManualQueue& queue, const std::shared_ptr<State>& state,
                         uint64_t deadline) {
        auto item = std::make_shared<ManualQueue::Scheduled>();
        std::weak_ptr<State> weak = state;
        item->live = [weak] {
            auto s = weak.lock();
            return s && !s->cancelled;
        };
        ManualQueue* q = &queue;
        item->fire = [weak, q, deadline] {
            // This strong reference keeps the handler alive through its own call, even when that
            // call destroys the timer.
            auto s = weak.lock();
            if (!s || s->cancelled) return;
            s->handler();
            if (s->cancelled) return;
            uint64_t now = q->now();
            uint64_t next = addClamped(deadline, s->interval);
            // Missed ticks are skipped but the beat is kept: with deadline 100, interval 10 and
            // now 135, 110 has already passed, so the next is 100 + (35 / 10 + 1) * 10 = 140.
            if (next <= now) next = deadline + ((now - deadline) / s->interval + 1) * s->interval;
            armState(*q, s, next);
        };
        queue.schedule(deadline, std::move(item));
    }

    ManualQueue& queue;
    std::weak_ptr<bool> alive;
    std::shared_ptr<State> state;
};

class ManualOneShot final : public OneShotTimer {
public:
    ManualOneShot(ManualQueue& queue, ManualQueue::Task handler)
        : queue(queue), alive(queue.alive), state(std::make_shared<State>()) {
        state->handler = std::move(handler);
    }
    ~ManualOneShot() override { cancel(); }

    void arm(uint64_t deadline) override {
        if (state->cancelled || alive.expired()) return;
        // A new number makes earlier entries stale without a search of the map: after arm(100) and
        // arm(200) on a fresh timer, the entry at 100 carries 1, finds 2 and is dropped.
        uint64_t generation = ++state->generation;
        state->armed = true;
        auto item = std::make_shared<ManualQueue::Scheduled>();
        std::weak_ptr<State> weak = state;
        item->live = [weak, generation] {
            auto s = weak.lock();
            return s && !s->cancelled && s->armed && s->generation == generation;
        };
        item->fire = [weak, generation] {
            auto s = weak.lock();
            if (!s || s->cancelled || !s->armed || s->generation != generation) return;
            // Cleared before the call, so that the handler can arm the timer again.
            s->armed = false;
            s->handler();
        };
        queue.schedule(deadline, std::move(item));
    }
    void disarm() override {
        state->armed = false;
        ++state->generation;
    }
    bool isArmed() const override { return state->armed; }

    void cancel() override {
        state->cancelled = true;
        state->armed = false;
    }
    bool isCancelled() const override { return state->cancelled; }

private:
    struct State {
        ManualQueue::Task handler;
        uint64_t generation = 0;
        bool armed = false;
        bool cancelled = false;
    };

    ManualQueue& queue;
    std::weak_ptr<bool> alive;
    std::shared_ptr<State> state;
};

class ManualReadSource final : public QueueSource {
public:
    ManualReadSource(ManualQueue& queue, std::shared_ptr<ManualQueue::Watch> watch)
        : queue(queue), alive(queue.alive), watch(std::move(watch)) {}
    ~ManualReadSource() override { cancel(); }

    void cancel() override {
        if (watch->cancelled) return;
        watch->cancelled = true;
        // The list belongs to the queue, so it is touched only while the queue exists. The watch
        // leaves it before the cancel action runs, so an action that closes the descriptor does
        // not leave it to be polled.
        if (!alive.expired()) {
            auto& list = queue.watches;
            list.erase(std::remove(list.begin(), list.end(), watch), list.end());
        }
        watch->finishCancel();
    }
    bool isCancelled() const override { return watch->cancelled; }

private:
    ManualQueue& queue;
    std::weak_ptr<bool> alive;
    std::shared_ptr<ManualQueue::Watch> watch;
};

ManualQueue::ManualQueue(std::string label, uint64_t start)
    : label_(std::move(label)), clock_(start), alive(std::make_shared<bool>(true)) {}

ManualQueue::~ManualQueue() = default;

void ManualQueue::post(Task task) {
    tasks.push_back(std::move(task));
}

DelayedItem ManualQueue::postAfter(uint64_t delayNanos, Task task) {
    DelayedItem token;
    auto item = std::make_shared<Scheduled>();
    // The entry keeps a copy of the token the caller gets, and relies on both seeing the same
    // cancelled state.
    item->live = [token] { return !token.isCancelled(); };
    item->fire = [token, task = std::move(task)] {
        if (!token.isCancelled()) task();
    };
    schedule(addClamped(now(), delayNanos), std::move(item));
    return token;
}

std::unique_ptr<QueueSource> ManualQueue::repeating(uint64_t firstDeadline, uint64_t intervalNanos,
                                                    Task handler) {
    auto timer = std::make_unique<ManualRepeating>(*this, intervalNanos, std::move(handler));
    timer->arm(firstDeadline);
    return timer;
}

std::unique_ptr<OneShotTimer> ManualQueue::oneShot(Task handler) {
    return std::make_unique<ManualOneShot>(*this, std::move(handler));
}

std::unique_ptr<QueueSource> ManualQueue::readSource(int fd, Task handler, Task onCancel) {
    auto watch = std::make_shared<Watch>();
    watch->fd = fd;
    watch->handler = std::move(handler);
    watch->onCancel = std::move(onCancel);
    watches.push_back(watch);
    return std::make_unique<ManualReadSource>(*this, std::move(watch));
}

void ManualQueue::runSync(Task task) {
    if (isCurrent()) throw SerialQueueError("runSync on its own queue: " + label_);
    runGuarded(task);
}

bool ManualQueue::isCurrent() const {
    return running && runner == std::this_thread::get_id();
}

void ManualQueue::runGuarded(const Task& task) {
    struct Guard {
        ManualQueue& queue;
        bool wasRunning;
        std::thread::id previous;
        // Runs also when the task throws, so isCurrent() does not stay true afterwards.
        ~Guard() {
            queue.running = wasRunning;
            queue.runner = previous;
        }
    } guard{*this, running, runner};
    running = true;
    runner = std::this_thread::get_id();
    task();
}

void ManualQueue::schedule(uint64_t deadline, std::shared_ptr<Scheduled> item) {
    // The sequence number breaks ties: entries with equal deadlines run in the order they were
    // scheduled.
    timers.emplace(std::make_pair(deadline, nextSequence++), std::move(item));
}

bool ManualQueue::runOneTask() {
    if (tasks.empty()) return false;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    runGuarded(task);
    return true;
}

bool ManualQueue::runOneDueTimer() {
    for (auto it = timers.begin();
         it != timers.end() && addClamped(it->first.first, lateness) <= now();) {
        auto item = it->second;
        // Taken out before it runs, since the handler may schedule into the same map. A dead entry
        // is dropped here without counting as a turn.
        it = timers.erase(it);
        if (!item->live()) continue;
        runGuarded(item->fire);
        return true;
    }
    return false;
}

bool ManualQueue::runReadableHandlers() {
    if (watches.empty()) return false;
    // A copy, because handlers may add or cancel watches and so change the list during the loop.
    std::vector<std::shared_ptr<Watch>> polled = watches;
    std::vector<pollfd> fds;
    fds.reserve(polled.size());
    for (auto& w : polled)
        fds.push_back(pollfd{w->fd, POLLIN, 0});
    int count;
    do {
        count = ::poll(fds.data(), fds.size(), 0);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return false;
    bool ran = false;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        // Any reported event counts, so a hang-up or an error reaches the handler too. The
        // cancelled test covers a watch that an earlier handler in this same batch cancelled.
        if (fds[i].revents == 0 || polled[i]->cancelled) continue;
        runGuarded(polled[i]->handler);
        ran = true;
    }
    return ran;
}

std::size_t ManualQueue::runReady() {
    if (isCurrent()) throw SerialQueueError("runReady from inside the queue: " + label_);
    std::size_t ran = 0;
    for (std::size_t turn = 0;; ++turn) {
        if (turn >= maxTurns) throw SerialQueueError("queue does not settle: " + label_);
        // The search starts over after each piece of work, so a task posted by one timer runs
        // before the next due timer.
        if (runOneTask() || runOneDueTimer() || runReadableHandlers()) {
            ++ran;
            continue;
        }
        return ran;
    }
}

void ManualQueue::advance(uint64_t nanos) {
    advanceTo(addClamped(now(), nanos));
}

void ManualQueue::standStill(uint64_t nanos) {
    clock_.set(addClamped(now(), nanos));
}

void ManualQueue::advanceTo(uint64_t time) {
    runReady();
    while (true) {
        auto next = nextDeadline();
        if (!next) break;
        // With a lateness of 5, a deadline of 100 stops the clock at 105, and that is the time the
        // handler sees.
        const uint64_t fires = addClamped(*next, lateness);
        if (fires > time) break;
        if (fires > now()) clock_.set(fires);
        runReady();
    }
    // A time already past leaves the clock where it is; it does not move back.
    if (time > now()) clock_.set(time);
    runReady();
}

std::optional<uint64_t> ManualQueue::nextDeadline() const {
    // The map is in deadline order, so the first live entry is the earliest. The result is the
    // deadline itself, without the lateness.
    for (const auto& [key, item] : timers) {
        if (item->live()) return key.first;
    }
    return std::nullopt;
}

}  // namespace vellox::platform
