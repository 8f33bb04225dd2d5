#include "app/StopSignalWatch.h"

#include "PenInputLinux/ReleaseAtStop.h"
#include "PenInputLinux/XConnection.h"
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace vellox::app {

namespace {

void wake(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

// Waits until one of `fds` (-1 entries are left out) is readable or `timeoutMs` (-1: no end) has
// passed: the first readable one, or -1.
int waitReadable(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> watched;
    for (int fd : fds)
        if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    int ready = 0;
    while ((ready = poll(watched.data(), watched.size(), timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return -1;
    for (const pollfd& fd : watched)
        if (fd.revents != 0) return fd.fd;
    return -1;
}

int newEventFd() {
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::chrono::milliseconds taken, std::chrono::milliseconds gone,
                                 std::function<void()> letGo)
    : begun_(newEventFd()), said_(newEventFd()), ending_(newEventFd()) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : blockedTerminationSignals)
        sigaddset(&set, signal);
    signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (const int relay = cpuTimeSignalDescriptor(); relay >= 0)
        cpuTime_ = fcntl(relay, F_DUPFD_CLOEXEC, 3);
    if (begun_ < 0 || said_ < 0 || ending_ < 0) return;
    thread_ =
        std::thread([this, taken, gone, letGo = std::move(letGo)] { watch(taken, gone, letGo); });
    pthread_setname_np(thread_.native_handle(), "vellox.stop");
}

StopSignalWatch::~StopSignalWatch() {
    wake(ending_);
    if (thread_.joinable()) thread_.join();
    for (int fd : {signals_, cpuTime_, begun_, said_, ending_})
        if (fd >= 0) close(fd);
}

void StopSignalWatch::endBegun() {
    wake(begun_);
}

void StopSignalWatch::endSaid() {
    wake(said_);
}

void StopSignalWatch::watch(std::chrono::milliseconds taken, std::chrono::milliseconds gone,
                            const std::function<void()>& letGo) {
    const int first = waitReadable({ending_, begun_, signals_, cpuTime_}, -1);
    if (first == ending_ || first < 0) return;
    if (first != begun_) {
        probe::XConnection::stopWaitingBut(probe::releaseGrace);
        const int began = waitReadable({ending_, begun_}, static_cast<int>(taken.count()));
        if (began == ending_) return;
        if (began < 0) {
            if (letGo) letGo();
            return;
        }
    }
    if (waitReadable({ending_, said_}, -1) != said_) return;
    if (waitReadable({ending_}, static_cast<int>(gone.count())) == ending_) return;
    if (letGo) letGo();
}

}  // namespace vellox::app
