/*
 * Adapts Avahi's event loop callbacks to a serial queue, so Avahi's work runs as ordinary queue
 * tasks. Reads come from a queue source, while writability is probed with a zero-timeout poll in
 * posted tasks that repeat as long as Avahi wants to write. Timeouts are one-shot timers, armed
 * after wall-clock times are converted to queue time. An Avahi callback may free the very watch or
 * timeout that called it, so closures hold a weak flag beside the raw pointer and test it before
 * touching the object.
 */
#include "PlatformLinux/AvahiQueuePoll.h"

#include <poll.h>
#include <sys/time.h>

#include <memory>
#include <utility>

using vellox::platform::AvahiQueuePoll;
using vellox::platform::OneShotTimer;
using vellox::platform::QueueSource;
using vellox::platform::SerialQueue;

// Avahi leaves these two types to the provider of the loop.
struct AvahiWatch {
    SerialQueue* queue = nullptr;
    int fd = -1;
    AvahiWatchEvent events{};
    // Nonzero only while a callback is being delivered; cleared afterwards if the watch survived.
    AvahiWatchEvent revents{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QueueSource> reader;
    bool writeCheckPosted = false;
    // Only the watch owns this strongly, so deleting the watch expires the weak copies in pending
    // tasks. The expiry is the signal, as the value stays true.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// One timer serves the whole life of the timeout and is armed again at each update.
struct AvahiTimeout {
    SerialQueue* queue = nullptr;
    std::unique_ptr<OneShotTimer> timer;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {

// 1,000,000 ns is 1 ms between write probes, which keeps a watch that stays interested in writing
// from spinning the queue.
constexpr uint64_t writeRetryNanos = 1'000'000;

// A source may be the one whose handler is running: it is dropped on a later turn.
template <typename T> void dropLater(SerialQueue& queue, std::unique_ptr<T> source) {
    if (!source) return;
    source->cancel();
    // A unique_ptr capture would make the closure move-only; the shared_ptr keeps it copyable. The
    // source dies with the empty task's closure.
    std::shared_ptr<T> held(std::move(source));
    queue.post([held] {});
}

void deliver(AvahiWatch* watch, AvahiWatchEvent happened) {
    watch->revents = happened;
    watch->callback(watch, watch->fd, happened, watch->userdata);
}

void checkWritable(AvahiWatch* watch);

// At most one check is pending per watch. A request with delay 0 while a retry waits adds nothing,
// so that probe may come up to 1 ms later.
void postWriteCheck(AvahiWatch* watch, uint64_t delay) {
    if (watch->writeCheckPosted) return;
    watch->writeCheckPosted = true;
    std::weak_ptr<bool> alive = watch->alive;
    auto task = [alive, watch] {
        if (alive.expired() || !*alive.lock()) return;
        // Cleared before the check, so that the check, or a callback inside it, can post the next
        // one.
        watch->writeCheckPosted = false;
        checkWritable(watch);
    };
    if (delay == 0) {
        watch->queue->post(task);
    } else {
        watch->queue->postAfter(delay, task);
    }
}

void checkWritable(AvahiWatch* watch) {
    // Dropping write interest cancels no task; a check already posted ends here.
    if (!(watch->events & AVAHI_WATCH_OUT)) return;
    pollfd probe{watch->fd, POLLOUT, 0};
    if (::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLOUT | POLLERR | POLLHUP))) {
        std::weak_ptr<bool> alive = watch->alive;
        AvahiWatchEvent happened = AVAHI_WATCH_OUT;
        if (probe.revents & POLLERR) happened = AvahiWatchEvent(happened | AVAHI_WATCH_ERR);
        if (probe.revents & POLLHUP) happened = AvahiWatchEvent(happened | AVAHI_WATCH_HUP);
        deliver(watch, happened);
        // The callback may have freed the watch, so this test must precede any further use of it.
        if (alive.expired()) return;
        watch->revents = AvahiWatchEvent(0);
    }
    // Read again because the callback may have changed the events. If it already asked for a
    // check, the pending flag prevents a second.
    if (watch->events & AVAHI_WATCH_OUT) postWriteCheck(watch, writeRetryNanos);
}

// The new events replace the old set. An existing reader is kept while reading is still wanted,
// and the write check is posted, so no callback runs inside this call.
void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->events = events;
    if ((events & AVAHI_WATCH_IN) && !watch->reader) {
        std::weak_ptr<bool> alive = watch->alive;
        watch->reader = watch->queue->readSource(
            watch->fd,
            [alive, watch] {
                if (alive.expired()) return;
                deliver(watch, AVAHI_WATCH_IN);
                if (!alive.expired()) watch->revents = AvahiWatchEvent(0);
            },
            [] {});
    } else if (!(events & AVAHI_WATCH_IN) && watch->reader) {
        dropLater(*watch->queue, std::move(watch->reader));
    }
    if (events & AVAHI_WATCH_OUT) postWriteCheck(watch, 0);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                     AvahiWatchCallback callback, void* userdata) {
    auto* poll = static_cast<AvahiQueuePoll*>(api->userdata);
    auto* watch = new AvahiWatch;
    watch->queue = &poll->queue();
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    watchUpdate(watch, events);
    return watch;
}

// Gives what happened, not what was asked for: the events being delivered, or 0 outside a
// callback.
AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->revents;
}

void watchFree(AvahiWatch* watch) {
    dropLater(*watch->queue, std::move(watch->reader));
    delete watch;  // the handlers hold only a weak view of `alive`
}

// Avahi's deadlines are wall-clock times; the queue's are monotonic.
uint64_t deadlineOf(SerialQueue& queue, const timeval& tv) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and still sums correctly: from 9 s 900,000 us to 10 s
    // 200,000 us is 1,000,000,000 - 700,000,000 = 300,000,000 ns.
    int64_t delta = (int64_t(tv.tv_sec) - int64_t(now.tv_sec)) * 1'000'000'000 +
                    (int64_t(tv.tv_usec) - int64_t(now.tv_usec)) * 1'000;
    // A time already past counts as due now; a negative delta must not be cast to a huge unsigned
    // wait.
    return queue.now() + (delta > 0 ? uint64_t(delta) : 0);
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* poll = static_cast<AvahiQueuePoll*>(api->userdata);
    auto* timeout = new AvahiTimeout;
    timeout->queue = &poll->queue();
    timeout->callback = callback;
    timeout->userdata = userdata;
    std::weak_ptr<bool> alive = timeout->alive;
    timeout->timer = poll->queue().oneShot([alive, timeout] {
        if (alive.expired()) return;
        // Nothing may follow this call, since the callback can free the timeout.
        timeout->callback(timeout, timeout->userdata);
    });
    // A null time creates the timeout disarmed, until an update gives it one.
    if (tv) timeout->timer->arm(deadlineOf(poll->queue(), *tv));
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const timeval* tv) {
    if (tv) {
        timeout->timer->arm(deadlineOf(*timeout->queue, *tv));
    } else {
        timeout->timer->disarm();
    }
}

void timeoutFree(AvahiTimeout* timeout) {
    // The free may come from this timer's own handler, so the timer must outlive the timeout by a
    // turn.
    dropLater(*timeout->queue, std::move(timeout->timer));
    delete timeout;
}

}  // namespace

namespace vellox::platform {

AvahiQueuePoll::AvahiQueuePoll(SerialQueue& queue) : queue_(queue) {
    // The creation callbacks get back to this object, and so to its queue, through this pointer.
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

AvahiQueuePoll::~AvahiQueuePoll() = default;

}  // namespace vellox::platform
