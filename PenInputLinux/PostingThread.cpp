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
    }
    const uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
    thread.join();
    close(wakeFd);
}

void PostingThread::hand(Job job) {
    bool wake = false;
    {
        std::lock_guard held(lock);
        jobs.push_back({std::move(job), Clock::now()});
        // A thread at work takes the job when it is done with the one under way: only a
        // sleeping one is woken, once.
        wake = std::exchange(sleeping, false);
    }
    if (wake) {
        const uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }
}

bool PostingThread::drained(Clock::duration bound) {
    return ask<bool>([](Clock::time_point) { return true; }, bound).has_value();
}

std::size_t PostingThread::waiting() const {
    std::lock_guard held(lock);
    return jobs.size();
}

bool PostingThread::runsBelowCaller() const {
    return platform::runsBelowCallingThread(id);
}

void PostingThread::sleep(std::unique_lock<InheritingMutex>& held) {
    sleeping = true;
    held.unlock();
    const Idle idle = hooks.idle ? hooks.idle() : Idle{};
    int timeout = -1;
    if (idle.until) {
        const auto left = *idle.until - Clock::now();
        // Rounded up, so the time has come when the wait ends.
        timeout = static_cast<int>(std::clamp<Clock::rep>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, 60'000));
    }
    pollfd watched[2] = {{wakeFd, POLLIN, 0}, {idle.fd, POLLIN, 0}};
    // A job handed over since the lock was let go has written to the eventfd.
    const int ready = poll(watched, idle.fd >= 0 ? 2 : 1, timeout);
    // One read takes every wake written so far.
    uint64_t count = 0;
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) (void)read(wakeFd, &count, sizeof count);
    const bool fdReady = ready > 0 && idle.fd >= 0 && watched[1].revents != 0;
    const bool timeCame = idle.until && Clock::now() >= *idle.until;
    if ((fdReady || timeCame) && hooks.woken) hooks.woken();
    held.lock();
    sleeping = false;
}

void PostingThread::run() {
    bool raised = false;
    std::unique_lock held(lock);
    while (!ending) {
        // Raised once the program has installed its priority (it may start before that).
        if (!raised && platform::threadPriorityInstalled()) {
            raised = true;
            held.unlock();
            platform::raiseThisThread(platform::ThreadRole::penRoad);
            held.lock();
            continue;
        }
        if (jobs.empty()) {
            sleep(held);
            continue;
        }
        Handed next = std::move(jobs.front());
        jobs.pop_front();
        held.unlock();
        next.job(next.at);
        next.job = nullptr;  // what it holds goes off the lock
        held.lock();
    }
}

}  // namespace vellox::probe
