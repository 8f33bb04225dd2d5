/*
 * Turns queue operations into Qt events and timers tied to one context object, which lives on the
 * thread that made the queue. Posted tasks become queued calls to that object, while timers and
 * socket notifiers are its children, so the event loop runs them all on that thread. Cancelling a
 * source stops it at once but leaves deleting the Qt object to the loop, since a handler may
 * cancel the very source that is calling it. Sources are to be cancelled or destroyed before the
 * queue, which deletes their Qt objects with the context.
 */
#include "app/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace vellox::app {

namespace {

constexpr uint64_t nanosPerMilli = 1'000'000;

// Stops a timer for good; it is deleted once the main loop gets to it (it may be firing now).
void retire(QTimer*& timer) {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
    // Null doubles as the cancelled mark, so a second cancel, or the destructor after a cancel,
    // does nothing.
    timer = nullptr;
}

// A timer that fires first at a deadline and then every interval; late firings keep the phase
// because Qt's repeating timer is started once the first deadline has passed.
class QtRepeating final : public platform::QueueSource {
public:
    QtRepeating(QObject* context, const platform::Clock& clock, uint64_t firstDeadline,
                uint64_t interval, platform::SerialQueue::Task handler)
        : timer(new QTimer(context)) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        const int intervalMillis = static_cast<int>(
            std::min<uint64_t>((interval + nanosPerMilli - 1) / nanosPerMilli, INT_MAX));
        QObject::connect(timer, &QTimer::timeout, timer, [this, intervalMillis, handler] {
            // The first firing turns the timer into a repeating one. This comes before the
            // handler, so that its running time does not shift the phase and because `timer` may
            // be null after it.
            if (timer->isSingleShot()) {
                timer->setSingleShot(false);
                // Qt fires a timer with interval 0 on every pass of the loop; an interval of 0
                // becomes 1 ms here.
                timer->start(std::max(intervalMillis, 1));
            }
            // Last, because the handler may destroy this source: nothing of `this` is read
            // afterwards.
            handler();
        });
        timer->start(QtMainQueue::millisUntil(firstDeadline, clock.now()));
    }
    ~QtRepeating() override { cancel(); }
    void cancel() override { retire(timer); }
    bool isCancelled() const override { return timer == nullptr; }

private:
    QTimer* timer;
};

class QtOneShot final : public platform::OneShotTimer {
public:
    QtOneShot(QObject* context, const platform::Clock& clock, platform::SerialQueue::Task handler)
        : clock(clock), timer(new QTimer(context)) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(handler));
    }
    ~QtOneShot() override { cancel(); }
    void arm(uint64_t deadline) override {
        // Arming again restarts the timer, so the latest deadline replaces the earlier one. A
        // deadline already past gives 0 ms and fires from the loop, not inside this call.
        if (timer) timer->start(QtMainQueue::millisUntil(deadline, clock.now()));
    }
    void disarm() override {
        if (timer) timer->stop();
    }
    bool isArmed() const override { return timer && timer->isActive(); }
    void cancel() override { retire(timer); }
    bool isCancelled() const override { return timer == nullptr; }

private:
    const platform::Clock& clock;
    QTimer* timer;
};

class QtReadSource final : public platform::QueueSource {
public:
    QtReadSource(QObject* context, int fd, platform::SerialQueue::Task handler,
                 platform::SerialQueue::Task onCancel)
        : notifier(new QSocketNotifier(fd, QSocketNotifier::Read, context)),
          onCancel(std::move(onCancel)) {
        QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                         [handler = std::move(handler)] { handler(); });
    }
    ~QtReadSource() override { cancel(); }
    void cancel() override {
        if (!notifier) return;
        // The deletion waits for the loop, so the notifier is switched off now to keep the handler
        // from being called in between.
        notifier->setEnabled(false);
        QObject* context = notifier->parent();
        notifier->deleteLater();
        notifier = nullptr;
        // After the queue no longer watches the descriptor: where it may be closed.
        if (onCancel) QMetaObject::invokeMethod(context, std::move(onCancel), Qt::QueuedConnection);
    }
    bool isCancelled() const override { return notifier == nullptr; }

private:
    QSocketNotifier* notifier;
    platform::SerialQueue::Task onCancel;
};

}  // namespace

QtMainQueue::QtMainQueue(std::string label)
    : label_(std::move(label)), context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

int QtMainQueue::millisUntil(uint64_t deadline, uint64_t now) {
    // Also keeps the unsigned subtraction below from wrapping. Otherwise a part of a millisecond
    // counts as a whole one: deadline 2,500,000 and now 1,000,000 leave 1,500,000 ns, which gives
    // 2 ms.
    if (deadline <= now) return 0;
    const uint64_t millis = (deadline - now + nanosPerMilli - 1) / nanosPerMilli;
    return static_cast<int>(std::min<uint64_t>(millis, INT_MAX));
}

void QtMainQueue::post(Task task) {
    // Queued even when called on the main thread, so a task never runs inside post.
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

platform::DelayedItem QtMainQueue::postAfter(uint64_t delayNanos, Task task) {
    platform::DelayedItem item;
    // With 0 as the present time the delay is its own deadline, which gives it the same rounding.
    const int millis = millisUntil(delayNanos, 0);
    QTimer::singleShot(millis, Qt::PreciseTimer, context_.get(), [item, task = std::move(task)] {
        // Cancelling does not stop the Qt timer; the check as it fires holds the task back, and
        // the task is kept until then.
        if (!item.isCancelled()) task();
    });
    return item;
}

std::unique_ptr<platform::QueueSource>
QtMainQueue::repeating(uint64_t firstDeadline, uint64_t intervalNanos, Task handler) {
    return std::make_unique<QtRepeating>(context_.get(), clock_, firstDeadline, intervalNanos,
                                         std::move(handler));
}

std::unique_ptr<platform::OneShotTimer> QtMainQueue::oneShot(Task handler) {
    return std::make_unique<QtOneShot>(context_.get(), clock_, std::move(handler));
}

std::unique_ptr<platform::QueueSource> QtMainQueue::readSource(int fd, Task handler,
                                                               Task onCancel) {
    return std::make_unique<QtReadSource>(context_.get(), fd, std::move(handler),
                                          std::move(onCancel));
}

void QtMainQueue::runSync(Task task) {
    // A blocking call to the thread's own loop would wait for itself forever, so it is refused
    // with an exception.
    if (isCurrent()) throw platform::SerialQueueError("runSync on the main queue itself");
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::BlockingQueuedConnection);
}

void QtMainQueue::dropPending() {
    // Removes only events addressed to the context. A read source's queued onCancel is one of them
    // and is dropped as well.
    QCoreApplication::removePostedEvents(context_.get());
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace vellox::app
