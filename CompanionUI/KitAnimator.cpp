#include "CompanionUI/KitAnimator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace vellox::companion {

namespace {

MotionPolicy& currentPolicy() {
    static MotionPolicy policy = MotionPolicy::standard();
    return policy;
}

class KitAnimation;

// The one frame timer every running animation steps on, so that several pulses and slides cost
// one wakeup a frame between them; it runs only while an animation does, and only as often as the
// fastest of them asks: a slow pulse alone wakes the program a few times a second, not 60.
class FrameClock {
public:
    static FrameClock& shared() {
        static FrameClock* clock = new FrameClock;
        return *clock;
    }

    void join(KitAnimation* animation) {
        running_.push_back(animation);
        retime();
    }
    void leave(KitAnimation* animation) {
        std::erase(running_, animation);
        retime();
    }
    int intervalMillis() const { return timer_.isActive() ? timer_.interval() : 0; }

private:
    FrameClock() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void tick();
    void retime();

    std::vector<KitAnimation*> running_;
    QTimer timer_;
};

// One running animation, a child of its owner so that it dies with it.
class KitAnimation : public QObject {
public:
    KitAnimation(QObject* owner, double from, double to, Timing timing,
                 std::function<void(double)> apply, int stepsPerSecond)
        : QObject(owner), from_(from), to_(to), timing_(timing), apply_(std::move(apply)),
          intervalMillis_(std::max(1, 1000 / std::clamp(stepsPerSecond, 1, 60))) {
        clock_.start();
        FrameClock::shared().join(this);
    }
    int intervalMillis() const { return intervalMillis_; }
    ~KitAnimation() override { FrameClock::shared().leave(this); }

    void cancel() {
        FrameClock::shared().leave(this);
        setObjectName(QString());
        deleteLater();
    }

    void step() {
        double elapsed = clock_.nsecsElapsed() / 1e9;
        double share = timing_.progress(elapsed);
        bool done = timing_.finished(elapsed);
        if (done) {
            FrameClock::shared().leave(this);
            auto apply = std::move(apply_);
            double to = to_;
            deleteLater();
            apply(to);
            return;
        }
        apply_(from_ + (to_ - from_) * share);
    }

private:
    double from_;
    double to_;
    Timing timing_;
    std::function<void(double)> apply_;
    int intervalMillis_;
    QElapsedTimer clock_;
};

void FrameClock::retime() {
    if (running_.empty()) {
        timer_.stop();
        return;
    }
    int interval = running_.front()->intervalMillis();
    for (const KitAnimation* animation : running_)
        interval = std::min(interval, animation->intervalMillis());
    if (timer_.isActive() && timer_.interval() == interval) return;
    timer_.start(interval);
}

void FrameClock::tick() {
    // A step may end, cancel or start animations: step those that were running at the tick and
    // are still running when their turn comes.
    const std::vector<KitAnimation*> due = running_;
    for (KitAnimation* animation : due) {
        if (std::find(running_.begin(), running_.end(), animation) != running_.end())
            animation->step();
    }
}

QString objectKey(const char* key) {
    return QStringLiteral("velloxAnimation:") + key;
}

KitAnimation* find(QObject* owner, const char* key) {
    return owner ? owner->findChild<KitAnimation*>(objectKey(key), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

}  // namespace

void KitAnimator::setPolicy(MotionPolicy policy) {
    currentPolicy() = policy;
}

MotionPolicy KitAnimator::policy() {
    return currentPolicy();
}

void KitAnimator::animate(QObject* owner, const char* key, double from, double to, Timing timing,
                          std::function<void(double)> apply, int stepsPerSecond) {
    stop(owner, key);
    if (currentPolicy().zeroDurations || !(timing.duration > 0) || !owner) {
        apply(timing.repeatsReversing ? from : to);
        return;
    }
    auto* animation = new KitAnimation(owner, from, to, timing, std::move(apply), stepsPerSecond);
    animation->setObjectName(objectKey(key));
}

void KitAnimator::stop(QObject* owner, const char* key) {
    if (auto* running = find(owner, key)) running->cancel();
}

bool KitAnimator::running(QObject* owner, const char* key) {
    return find(owner, key) != nullptr;
}

int KitAnimator::frameIntervalMillis() {
    return FrameClock::shared().intervalMillis();
}

}  // namespace vellox::companion
