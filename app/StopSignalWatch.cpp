#include "app/StopSignalWatch.h"

#include "PenInputLinux/ReleaseAtStop.h"
#include "PenInputLinux/XConnection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vellox::app {

namespace {

void wake(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

// Waits until one of `fds` is readable or `timeoutMs` (-1: no end) has passed; the index of the
// first readable one, or -1.
int waitReadable(std::vector<pollfd>& fds, int timeoutMs) {
    for (pollfd& fd : fds)
        fd.revents = 0;
    int ready = 0;
    while ((ready = poll(fds.data(), fds.size(), timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return -1;
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::vector<int> descriptors, std::chrono::milliseconds within,
                                 std::function<void()> letGo)
    : begun_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      ending_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (begun_ < 0 || ending_ < 0) return;
    thread_ = std::thread(
        [this, descriptors = std::move(descriptors), within, letGo = std::move(letGo)]() mutable {
            watch(std::move(descriptors), within, std::move(letGo));
        });
    pthread_setname_np(thread_.native_handle(), "vellox.stop");
}

StopSignalWatch::~StopSignalWatch() {
    wake(ending_);
    if (thread_.joinable()) thread_.join();
    if (begun_ >= 0) close(begun_);
    if (ending_ >= 0) close(ending_);
}

void StopSignalWatch::endBegun() {
    wake(begun_);
}

void StopSignalWatch::watch(std::vector<int> descriptors, std::chrono::milliseconds within,
                            std::function<void()> letGo) {
    // The end began (Quit), or this watch goes: nothing more to watch for.
    std::vector<pollfd> first{{ending_, POLLIN, 0}, {begun_, POLLIN, 0}};
    for (int fd : descriptors)
        if (fd >= 0) first.push_back({fd, POLLIN, 0});
    if (waitReadable(first, -1) < 2) return;
    probe::XConnection::stopWaitingBut(probe::releaseGrace);
    std::vector<pollfd> taken{{ending_, POLLIN, 0}, {begun_, POLLIN, 0}};
    if (waitReadable(taken, static_cast<int>(within.count())) >= 0) return;
    if (letGo) letGo();
}

}  // namespace vellox::app
