#include "PenInputLinux/SocketWatchdog.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace vellox::probe {

namespace {

// The watchdogs alive, so that a stop reaches every wait under way. Never destroyed: a thread may
// still end a wait as the process exits.
struct Watchdogs {
    std::mutex lock;
    std::vector<SocketWatchdog*> live;
    std::atomic<bool> stopping{false};
    // Until when waits that carry releases may last after the stop; the epoch once that is over.
    std::atomic<std::chrono::steady_clock::rep> graceEnd{0};
    // When the program was last asked to stop.
    std::atomic<std::chrono::steady_clock::rep> stoppedAt{0};
};

std::chrono::steady_clock::rep nowCount() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

Watchdogs& watchdogs() {
    static auto* all = new Watchdogs;
    return *all;
}

}  // namespace

SocketWatchdog::SocketWatchdog(int fd)
    : fd(fd), thread([this] {
          pthread_setname_np(pthread_self(), "vellox.xwatch");
          watch();
      }) {
    Watchdogs& all = watchdogs();
    std::lock_guard held(all.lock);
    all.live.push_back(this);
}

SocketWatchdog::~SocketWatchdog() {
    {
        Watchdogs& all = watchdogs();
        std::lock_guard held(all.lock);
        std::erase(all.live, this);
    }
    {
        std::lock_guard held(lock);
        ending = true;
    }
    changed.notify_one();
    thread.join();
    close(fd);
}

void SocketWatchdog::arm(Duration bound) {
    std::lock_guard held(lock);
    ++waits;
    if (stopping()) bound = std::min(bound, stoppingLimit());
    deadline = std::chrono::steady_clock::now() + bound;
    // Only an idle watch needs waking: a later deadline is seen when the earlier one comes.
    if (idle) changed.notify_one();
}

void SocketWatchdog::disarm() {
    std::lock_guard held(lock);
    if (waits > 0) --waits;
}

bool SocketWatchdog::fired() const {
    return shutDown.load();
}

std::chrono::steady_clock::time_point
SocketWatchdog::limitFrom(std::chrono::steady_clock::time_point began, Duration bound) const {
    using TimePoint = std::chrono::steady_clock::time_point;
    const TimePoint limit = began + bound;
    if (!stopping()) return limit;
    const Watchdogs& all = watchdogs();
    TimePoint cut = std::max(began, TimePoint(Duration(all.stoppedAt.load()))) + stoppingBound;
    bool carries = false;
    {
        std::lock_guard held(lock);
        carries = releases;
    }
    if (carries && releasesMayWait()) cut = std::max(cut, TimePoint(Duration(all.graceEnd.load())));
    return std::min(limit, cut);
}

void SocketWatchdog::shutDownNow() {
    std::lock_guard held(lock);
    if (shutDown) return;
    shutdown(fd, SHUT_RDWR);
    shutDown = true;
}

void SocketWatchdog::stopAll() {
    Watchdogs& all = watchdogs();
    std::lock_guard held(all.lock);
    all.graceEnd.store(0);
    all.stoppedAt.store(nowCount());
    all.stopping.store(true);
    for (SocketWatchdog* watchdog : all.live)
        watchdog->stop();
}

void SocketWatchdog::stopAllBut(Duration grace) {
    Watchdogs& all = watchdogs();
    std::lock_guard held(all.lock);
    if (all.stopping.load()) return;  // a stop under way keeps its grace, or has none left
    all.graceEnd.store((std::chrono::steady_clock::now() + grace).time_since_epoch().count());
    all.stoppedAt.store(nowCount());
    all.stopping.store(true);
    for (SocketWatchdog* watchdog : all.live)
        watchdog->stop();
}

bool SocketWatchdog::stopping() {
    return watchdogs().stopping.load();
}

bool SocketWatchdog::releasesMayWait() {
    const Watchdogs& all = watchdogs();
    return all.stopping.load() &&
           std::chrono::steady_clock::now().time_since_epoch().count() < all.graceEnd.load();
}

void SocketWatchdog::carriesReleases() {
    std::lock_guard held(lock);
    releases = true;
}

SocketWatchdog::Duration SocketWatchdog::stoppingLimit() const {
    if (!releases || !releasesMayWait()) return stoppingBound;
    const std::chrono::steady_clock::time_point end{Duration(watchdogs().graceEnd.load())};
    return std::max(end - std::chrono::steady_clock::now(), Duration(stoppingBound));
}

// The wait under way ends as soon as a server that answers would have.
void SocketWatchdog::stop() {
    {
        std::lock_guard held(lock);
        deadline = std::min(deadline, std::chrono::steady_clock::now() + stoppingLimit());
    }
    changed.notify_one();
}

void SocketWatchdog::watch() {
    std::unique_lock held(lock);
    while (!ending) {
        if (waits == 0 || shutDown) {
            idle = true;
            changed.wait(held);
            idle = false;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            // The socket, not a descriptor: the X library's copy stays open until it closes it,
            // and its wait ends with the connection in error. Reading and writing both, so a
            // wait to write ends as well.
            shutdown(fd, SHUT_RDWR);
            shutDown = true;
        } else {
            // A copy: the wait reads its time after letting go of the lock, while arm() moves it.
            const std::chrono::steady_clock::time_point until = deadline;
            changed.wait_until(held, until);
        }
    }
}

}  // namespace vellox::probe
