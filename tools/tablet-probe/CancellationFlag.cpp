/*
 * Turns a cancel request into a set flag plus a readable eventfd, one for the first request and
 * another for later ones.
 */
#include "tools/tablet-probe/CancellationFlag.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vellox::probe {

CancellationFlag::CancellationFlag()
    : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), again(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancellationFlag::~CancellationFlag() {
    if (wake >= 0) close(wake);
    if (again >= 0) close(again);
}

void CancellationFlag::cancel() noexcept {
    // exchange returns the old value, so one caller alone gets false and writes to wake.
    const int fd = value.exchange(true, std::memory_order_acq_rel) ? again : wake;
    if (fd < 0) return;
    // The handler may interrupt code that reads errno.
    const int saved = errno;
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
    errno = saved;
}

}  // namespace vellox::probe
