#include "PlatformLinux/OwnSignalAction.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// A program that blocked a signal, or caught it, so as to end in order first, then ends as the
// signal would have ended it: whoever started it sees that signal, not an exit status.
TEST(OwnSignalActionDeathTest, EndsByTheSignalWhetherCaughtOrBlocked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGQUIT, SIGXCPU}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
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
            },
            ::testing::KilledBySignal(signal), "");
    }
}

}  // namespace
