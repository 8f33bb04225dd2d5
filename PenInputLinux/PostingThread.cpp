#include "PenInputLinux/PostingThread.h"

#include "Platform/ThreadPriority.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace vellox::probe {

namespace {

// Whether a thread asleep on `idle` sleeps with no end. One that sleeps until a time, or on a
// descriptor, wakes then anyway and asks again: a job run here on a thread that goes on posting
// does what came due meanwhile itself, so only a sleep with no end is cut short for it.
bool endless(const PostingThread::Idle& idle) {
    return idle.fd < 0 && !idle.until;
}

}  // namespace

PostingThread::PostingThread(std::string name, Hooks hooks)
    : name(std::move(name)), hooks(std::move(hooks)),
      wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd < 0) throw std::runtime_error("the posting thread could not be made");
    std::promise<void> started;
    std::future<void> running = started.get_future();
    thread = std::thread([this, &started] {
        // The kernel keeps 15 characters of a name.
        pthread_setname_np(pthread_self(), this->name.substr(0, 15).c_str());
        id = platform::currentThreadId();
        started.set_value();
        run();
    });
    running.wait();
}

PostingThread::~PostingThread() {
    {
        std::lock_guard held(lock);
        ending = true;
        jobs.clear();
        clear = false;
    }
    wake();
    thread.join();
    close(wakeFd);
}

void PostingThread::wake() {
    const uint64_t one = 1;
    // An eventfd's counter only fills after 2^64 - 2 wakes: the write does not fail.
    (void)!write(wakeFd, &one, sizeof one);
}

void PostingThread::hand(Job job) {
    bool asleep = false;
    {
        std::lock_guard held(lock);
        jobs.push_back({std::move(job), Clock::now()});
        clear = false;
        // A thread at work takes the job when it is done with the one under way: only a
        // sleeping one is woken, once.
        asleep = awake();
    }
    if (asleep) wake();
}

bool PostingThread::runHere(const std::function<void()>& job) {
    std::unique_lock onRoad(road, std::try_to_lock);
    if (!onRoad.owns_lock()) return false;
    // Read without the lock, as it is on every sample: a job is only taken off the road, so
    // none handed over before now waits when it says so. One handed over from now on runs after
    // this one, as it would after a job of the thread's own.
    if (!clear.load()) return false;
    job();
    if (!hooks.idle || !asleepEndless.load()) return true;
    if (endless(hooks.idle())) return true;
    bool asleep = false;
    {
        std::lock_guard held(lock);
        if (asleepEndless) asleep = awake();
    }
    if (asleep) wake();
    return true;
}

bool PostingThread::awake() {
    asleepEndless = false;
    return std::exchange(sleeping, false);
}

bool PostingThread::drained(Clock::duration bound) {
    return ask<bool>([](Clock::time_point) { return true; }, bound).has_value();
}

std::size_t PostingThread::waiting() const {
    std::lock_guard held(lock);
    return jobs.size();
}

bool PostingThread::runsBelowCaller() {
    // A thread that sleeps since before the program installed its priority is woken to raise
    // itself, so no caller finds it below for long.
    if (!raised.load() && platform::threadPriorityInstalled()) {
        bool asleep = false;
        {
            std::lock_guard held(lock);
            asleep = awake();
        }
        if (asleep) wake();
    }
    return platform::runsBelowCallingThread(id);
}

void PostingThread::sleep() {
    Idle idle;
    {
        const std::lock_guard onRoad(road);
        idle = hooks.idle ? hooks.idle() : Idle{};
        const std::lock_guard held(lock);
        // Whatever is handed over from now on writes to the eventfd.
        if (!jobs.empty() || ending) return;
        sleeping = true;
        asleepEndless = endless(idle);
    }
    int timeout = -1;
    if (idle.until) {
        const auto left = *idle.until - Clock::now();
        // Rounded up, so the time has come when the wait ends.
        timeout = static_cast<int>(std::clamp<Clock::rep>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, 60'000));
    }
    pollfd watched[2] = {{wakeFd, POLLIN, 0}, {idle.fd, POLLIN, 0}};
    const int ready = poll(watched, idle.fd >= 0 ? 2 : 1, timeout);
    // One read takes every wake written so far.
    uint64_t count = 0;
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) (void)!read(wakeFd, &count, sizeof count);
    bool handed = false;
    {
        std::lock_guard held(lock);
        (void)awake();
        handed = !jobs.empty();
    }
    // What was handed over meanwhile runs first: it was handed over before anything the wake
    // would find, and it may do what the wake would.
    if (handed) return;
    const bool fdReady = ready > 0 && idle.fd >= 0 && watched[1].revents != 0;
    const bool timeCame = idle.until && Clock::now() >= *idle.until;
    if ((fdReady || timeCame) && hooks.woken) {
        const std::lock_guard onRoad(road);
        hooks.woken();
    }
}

void PostingThread::run() {
    while (true) {
        // Raised once the program has installed its priority (it may start before that).
        if (!raised.load() && platform::threadPriorityInstalled()) {
            platform::raiseThisThread(platform::ThreadRole::penRoad);
            raised = true;
        }
        bool idle = false;
        {
            std::lock_guard held(lock);
            if (ending) return;
            idle = jobs.empty();
        }
        if (idle) {
            sleep();
            continue;
        }
        // The road first, then the job: nothing run here comes between a job taken and its run.
        const std::lock_guard onRoad(road);
        Handed next;
        {
            std::lock_guard held(lock);
            if (ending) return;
            if (jobs.empty()) continue;
            next = std::move(jobs.front());
            jobs.pop_front();
            clear = jobs.empty();
        }
        next.job(next.at);
        next.job = nullptr;  // what it holds goes off the road
    }
}

}  // namespace vellox::probe
