/*
 * Runs a small state machine on its own thread that decides whether the main thread or this one
 * ends the program. Signals and the main thread's steps arrive as readable descriptors, and one
 * poll loop turns them into deadlines. Ownership of the end is settled by compare-and-swap on a
 * single atomic stage, so both threads can try at the same moment and one wins. The eventfds only
 * wake the loop; the stage, the saved status and the mutex-guarded signals carry the facts, and
 * are written before the wake-up that announces them.
 */
#include "app/StopSignalWatch.h"

#include "PenInputLinux/ReleaseAtStop.h"
#include "PenInputLinux/XConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace vellox::app {

namespace {

using Clock = std::chrono::steady_clock;

// How long the main loop still has to take the end once a second stop signal came.
constexpr auto afterSecondSignal = std::chrono::milliseconds(200);

// Adds one to the eventfd's counter, which makes it readable. The result is ignored because a
// write can only be turned away when the counter is full, and then it is readable already.
void wake(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

// Reading sets the counter back to zero, so several wake-ups collapse into one. The eventfds are
// non-blocking, so draining one that is already empty returns at once.
void drain(int fd) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

// Waits until one of `fds` (-1 entries are left out) is readable or `until` has passed: the first
// readable one, or -1.
int waitReadable(const std::vector<int>& fds, std::optional<Clock::time_point> until) {
    std::vector<pollfd> watched;
    for (int fd : fds)
        if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    while (true) {
        int timeoutMs = -1;
        if (until) {
            // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0 and spinning until
            // the deadline. One already passed gives 0, which still looks at the descriptors once.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
            timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        const int ready = poll(watched.data(), watched.size(), timeoutMs);
        // The time left is worked out afresh on each round, so interruptions do not stretch the
        // wait.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        // The order of the list is the priority when several are ready. An error condition counts
        // as ready too.
        for (const pollfd& fd : watched)
            if (fd.revents != 0) return fd.fd;
        return -1;
    }
}

int newEventFd() {
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Only ever brings a deadline forward; one that is not set stays unset, so a wait that never began
// is not started here.
void earliest(std::optional<Clock::time_point>& deadline, Clock::time_point at) {
    if (deadline) deadline = std::min(*deadline, at);
}

}  // namespace

StopSignalWatch::StopSignalWatch(Bounds bounds, Ends ends)
    : handedOver_(newEventFd()), begun_(newEventFd()), said_(newEventFd()), handOver_(newEventFd()),
      ending_(newEventFd()) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : blockedTerminationSignals)
        sigaddset(&set, signal);
    signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // A duplicate, so that the destructor can close it while the relay's own descriptor stays open
    // for the process. Without a relay it stays -1, which is no reason to give up the watch.
    if (const int relay = cpuTimeSignalDescriptor(); relay >= 0)
        cpuTime_ = fcntl(relay, F_DUPFD_CLOEXEC, 3);
    // With one of these missing no thread starts, and watching() answers false.
    for (int fd : {signals_, handedOver_, begun_, said_, handOver_, ending_})
        if (fd < 0) return;
    thread_ = std::thread([this, bounds, ends = std::move(ends)] { watch(bounds, ends); });
    pthread_setname_np(thread_.native_handle(), "vellox.stop");
}

// The thread is joined before the descriptors are closed, since it polls them until it sees
// ending_.
StopSignalWatch::~StopSignalWatch() {
    wake(ending_);
    if (thread_.joinable()) thread_.join();
    for (int fd : {signals_, cpuTime_, handedOver_, begun_, said_, handOver_, ending_})
        if (fd >= 0) close(fd);
}

// The watch stores the signal first and wakes afterwards. A call between the two takes the signal
// and leaves a late wake-up behind, so the next call may find nothing and must be allowed to.
std::optional<TerminationSignal> StopSignalWatch::takeHandedOver() {
    const std::lock_guard lock(handedLock_);
    drain(handedOver_);
    return std::exchange(handed_, std::nullopt);
}

// The signal is stored before the stage changes and begun_ is woken, so the watch finds it when it
// handles that wake-up.
bool StopSignalWatch::beginEnd(const std::optional<TerminationSignal>& signal) {
    if (signal) {
        const std::lock_guard lock(handedLock_);
        takenByMain_ = signal;
    }
    Stage running = Stage::running;
    if (stage_.compare_exchange_strong(running, Stage::mainEnds)) {
        wake(begun_);
        return true;
    }
    // A failed exchange has put the actual stage into `running`: a repeated call after mainEnds or
    // said still answers true.
    return running != Stage::watchEnds;
}

bool StopSignalWatch::endSaid(int status, std::optional<int> signal) {
    Stage now = stage_.load();
    while (now == Stage::running || now == Stage::mainEnds) {
        // Stored before the stage that publishes them.
        saidStatus_.store(status);
        saidSignal_.store(signal.value_or(0));
        // The weak exchange may fail for no reason or because the stage moved; either way `now` is
        // reloaded and the loop decides again. A repeat after said leaves the first status in
        // place.
        if (stage_.compare_exchange_weak(now, Stage::said)) {
            wake(said_);
            return true;
        }
    }
    return now == Stage::said;
}

bool StopSignalWatch::handOver() {
    if (stage_.load() == Stage::said) return false;
    wake(handOver_);
    return true;
}

void StopSignalWatch::waitForTheEnd() {
    // The watch ends the process; nothing here may run on meanwhile.
    while (true)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

std::optional<bool> StopSignalWatch::take() {
    Stage now = stage_.load();
    // On success `now` keeps the stage that was replaced, which tells whether the main thread had
    // begun.
    while (now == Stage::running || now == Stage::mainEnds)
        if (stage_.compare_exchange_weak(now, Stage::watchEnds)) return now == Stage::mainEnds;
    return std::nullopt;
}

std::optional<TerminationSignal> StopSignalWatch::read(int fd) {
    return readTerminationSignal(fd, fd == cpuTime_);
}

void StopSignalWatch::watch(Bounds bounds, const Ends& ends) {
    std::optional<TerminationSignal> first;
    std::optional<TerminationSignal> again;
    bool begun = false;
    bool said = false;
    // The main loop begins the end by the first, says it by the second, and the process is gone
    // by the third, or this watch ends it.
    std::optional<Clock::time_point> beginBy;
    std::optional<Clock::time_point> sayBy;
    std::optional<Clock::time_point> goneBy;
    while (true) {
        std::optional<Clock::time_point> until;
        // With no deadline set, `until` stays empty and the poll waits without limit.
        for (const auto& deadline : {beginBy, sayBy, goneBy})
            if (deadline && (!until || *deadline < *until)) until = deadline;
        // said_ stands before begun_, so when both are ready the end counts as said first and the
        // later begun_ wake-up changes no deadline.
        const int ready =
            waitReadable({ending_, said_, begun_, handOver_, signals_, cpuTime_}, until);
        const auto now = Clock::now();
        if (ready == ending_) return;
        if (ready >= 0 && (ready == signals_ || ready == cpuTime_)) {
            const auto signal = read(ready);
            if (!signal) continue;
            if (!first) {
                first = signal;
                probe::XConnection::stopWaitingBut(probe::releaseGrace);
                {
                    const std::lock_guard lock(handedLock_);
                    handed_ = signal;
                }
                wake(handedOver_);
                if (!begun && !said) beginBy = now + bounds.taken;
            } else if (signal->number != SIGXCPU && !again) {
                // Asked again: nothing waits any more.
                again = signal;
                probe::XConnection::stopWaiting();
                // If `taken` were 1000 ms and the second signal came 300 ms after the first,
                // beginBy would move from 1000 to 500 ms. The other two are shortened only if
                // their stage was reached.
                earliest(beginBy, now + afterSecondSignal);
                earliest(sayBy, now + bounds.taken);
                earliest(goneBy, now);
            }
            continue;
        }
        if (ready == begun_) {
            drain(begun_);
            // Counting the main loop's own signal as the first makes the next one the second, with
            // its shorter waits.
            if (!first) {
                // A signal the main loop read itself.
                const std::lock_guard lock(handedLock_);
                first = takenByMain_;
            }
            if (!begun && !said) {
                begun = true;
                beginBy.reset();
                sayBy = now + (again ? bounds.taken : bounds.finished);
            }
            continue;
        }
        if (ready == said_) {
            drain(said_);
            if (!said) {
                said = true;
                beginBy.reset();
                sayBy.reset();
                goneBy = again ? now : now + bounds.gone;
            }
            continue;
        }
        const bool givenOver = ready == handOver_;
        if (givenOver) drain(handOver_);
        // A bound passed, or the main thread gave the end over.
        if (goneBy && now >= *goneBy) {
            const int signal = saidSignal_.load();
            if (ends.atOnce)
                ends.atOnce(saidStatus_.load(), signal != 0 ? std::optional(signal) : std::nullopt,
                            again);
            return;
        }
        if (givenOver || (beginBy && now >= *beginBy) || (sayBy && now >= *sayBy)) {
            beginBy.reset();
            sayBy.reset();
            // The main loop may have begun or said the end just now: its wake-up is read next.
            const auto begunByMain = take();
            // Nothing to take means the end was said. Both deadlines are cleared, so the loop
            // sleeps until said_ is read and goneBy is set.
            if (!begunByMain) continue;
            if (ends.inOrder) ends.inOrder(first, *begunByMain);
            return;
        }
    }
}

}  // namespace vellox::app
