#include "PlatformLinux/OwnSignalAction.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// As a program that caught the signal and blocked it, to end in order first, then ends by it.
void endCaughtAndBlocked(int signal) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction caught {};
    caught.sa_handler = [](int) {};
    sigemptyset(&caught.sa_mask);
    sigaction(signal, &caught, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    vellox::platform::endAsSignalDoes(signal);
}

// Whoever started the program sees the signal's end, not an exit status of its own.
TEST(OwnSignalActionDeathTest, EndsByTheSignalWhetherCaughtOrBlocked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGQUIT, SIGXCPU}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(endCaughtAndBlocked(signal), ::testing::KilledBySignal(signal), "");
    }
}

}  // namespace
