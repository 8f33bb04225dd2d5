#include "PlatformLinux/BrokenPipes.h"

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

}  // namespace
}  // namespace vellox::platform
