#include "TestSupport/BrokenPipeWatch.h"

#include <pthread.h>

#include <ctime>

namespace vellox::testsupport {

namespace {

sigset_t brokenPipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

BrokenPipeWatch::BrokenPipeWatch() {
    const sigset_t set = brokenPipe();
    pthread_sigmask(SIG_BLOCK, &set, &before_);
}

BrokenPipeWatch::~BrokenPipeWatch() {
    raised();
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

bool BrokenPipeWatch::raised() {
    // A write raises SIGPIPE on the thread that wrote; held back, it waits there to be taken.
    const sigset_t set = brokenPipe();
    const timespec now{};
    bool any = false;
    while (sigtimedwait(&set, nullptr, &now) == SIGPIPE)
        any = true;
    return any;
}

}  // namespace vellox::testsupport
