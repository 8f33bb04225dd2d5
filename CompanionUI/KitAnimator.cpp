#include "CompanionUI/KitAnimator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace vellox::companion {

namespace {

MotionPolicy& currentPolicy() {
    static MotionPolicy policy = MotionPolicy::standard();
    return policy;
}

// One running animation, a child of its owner so that it dies with it.
class KitAnimation : public QObject {
public:
    KitAnimation(QObject* owner, double from, double to, Timing timing,
                 std::function<void(double)> apply)
        : QObject(owner), from_(from), to_(to), timing_(timing), apply_(std::move(apply)) {
        clock_.start();
        timer_.setInterval(16);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        timer_.start();
    }

    void cancel() {
        timer_.stop();
        setObjectName(QString());
        deleteLater();
    }

private:
    void step() {
        double elapsed = clock_.nsecsElapsed() / 1e9;
        double share = timing_.progress(elapsed);
        bool done = timing_.finished(elapsed);
        if (done) {
            timer_.stop();
            auto apply = std::move(apply_);
            double to = to_;
            deleteLater();
            apply(to);
            return;
        }
        apply_(from_ + (to_ - from_) * share);
    }

    double from_;
    double to_;
    Timing timing_;
    std::function<void(double)> apply_;
    QElapsedTimer clock_;
    QTimer timer_;
};

QString objectKey(const char* key) { return QStringLiteral("velloxAnimation:") + key; }

KitAnimation* find(QObject* owner, const char* key) {
    return owner ? owner->findChild<KitAnimation*>(objectKey(key), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

}  // namespace

void KitAnimator::setPolicy(MotionPolicy policy) { currentPolicy() = policy; }

MotionPolicy KitAnimator::policy() { return currentPolicy(); }

void KitAnimator::animate(QObject* owner, const char* key, double from, double to, Timing timing,
                          std::function<void(double)> apply) {
    stop(owner, key);
    if (currentPolicy().zeroDurations || !(timing.duration > 0) || !owner) {
        apply(timing.repeatsReversing ? from : to);
        return;
    }
    auto* animation = new KitAnimation(owner, from, to, timing, std::move(apply));
    animation->setObjectName(objectKey(key));
}

void KitAnimator::stop(QObject* owner, const char* key) {
    if (auto* running = find(owner, key)) running->cancel();
}

bool KitAnimator::running(QObject* owner, const char* key) { return find(owner, key) != nullptr; }

}  // namespace vellox::companion
