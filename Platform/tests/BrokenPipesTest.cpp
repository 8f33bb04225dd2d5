#include "Platform/BrokenPipes.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace vellox::platform {
namespace {

// A write whose reader is gone fails with EPIPE, as a library's plain write to a lost X server
// does, and the process goes on; a program it starts still ends by SIGPIPE as programs expect.
TEST(BrokenPipesDeathTest, AWriteToAGonePeerFailsAndAStartedProgramKeepsTheDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // From the default a process starts with (the test programs' main sets it aside too).
            std::signal(SIGPIPE, SIG_DFL);
            keepBrokenPipesFromEndingTheProcess();
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::_Exit(2);
            close(pair[1]);
            const ssize_t written = write(pair[0], "x", 1);
            if (written != -1 || errno != EPIPE) std::_Exit(3);
            const pid_t child = fork();
            if (child == 0) {
                execl("/bin/sh", "sh", "-c", "kill -PIPE $$; exit 0", static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child) std::_Exit(4);
            if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGPIPE) std::_Exit(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The test programs start as the programs do: a test's write to a peer that went away (an X
// server the test stopped) fails there, rather than ending the test program and every test after
// it in the run.
TEST(BrokenPipes, ATestProgramTakesAWriteToAGonePeerAsAFailedWrite) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    ASSERT_NE(now.sa_handler, SIG_DFL) << "SIGPIPE would end this test program";
    EXPECT_NE(now.sa_handler, SIG_IGN) << "programs it starts would find SIGPIPE ignored";
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    errno = 0;
    EXPECT_EQ(write(pair[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);
}

}  // namespace
}  // namespace vellox::platform
