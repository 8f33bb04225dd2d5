#include "TestSupport/XListener.h"
#include "TestSupport/XvfbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vellox::testsupport::XListener;
using vellox::testsupport::XvfbServer;

// The program started on a display where a listener of this user's takes the connection (through
// env, so its id is the program's own), with a home of its own and its stderr kept.
class SilentDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server = XvfbServer::start(why);
        if (!server) GTEST_SKIP() << why;
        // Its number stays taken, with nothing on it but the listener.
        ASSERT_TRUE(server->stopKeepingItsNumber());
        char pattern[] = "/tmp/vellox-silent-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        for (const char* folder : {"config", "data", "runtime"})
            std::filesystem::create_directories(home / folder);
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!home.empty()) std::filesystem::remove_all(home);
    }

    int displayNumber() const {
        const std::string& name = server->displayName();
        return std::stoi(name.substr(name.find(':') + 1));
    }

    void start() {
        const std::string err = (home / "err.txt").string();
        std::vector<std::string> env = {"env",
                                        "-u",
                                        "QT_QPA_PLATFORM",
                                        "-u",
                                        "WAYLAND_DISPLAY",
                                        "HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        "XAUTHORITY=/dev/null",
                                        "DISPLAY=" + server->displayName(),
                                        VELLOX_PROGRAM};
        pid = fork();
        if (pid == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& word : env)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp("env", argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
    }

    // The exit status, or nothing when it has not ended in 30 s.
    std::optional<int> ended() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::string said() const {
        std::ifstream in(home / "err.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<XvfbServer> server;
    std::filesystem::path home;
    pid_t pid = -1;
};

}  // namespace

// A socket that takes the connection and never answers, one that answers the setup and then
// nothing, and one whose setup cannot be used: the start says which in one line and ends as for a
// display that is gone.
TEST_F(SilentDisplay, TheStartSaysWhatAnswersOnTheDisplayAndEnds) {
    using vellox::testsupport::setupReply;
    const struct {
        const char* what;
        std::vector<uint8_t> setup;
        const char* says;
    } listeners[] = {
        {"answers nothing", {}, "does not answer"},
        {"answers the setup", setupReply(), "does not answer"},
        {"answers a setup of twelve bytes", setupReply({.words = 1}),
         "answered with a connection setup that cannot be used"},
    };
    for (const auto& listening : listeners) {
        SCOPED_TRACE(listening.what);
        std::string why;
        auto listener = XListener::start(displayNumber(), {.setupReply = listening.setup}, why);
        ASSERT_NE(listener, nullptr) << why;
        start();
        EXPECT_EQ(ended(), 1) << said();
        EXPECT_EQ(said(), "vellox: the X server on display " + server->displayName() + " " +
                              listening.says + "; start Stylora from your desktop session\n");
        EXPECT_EQ(listener->taken().first, 1);
    }
}

// SIGTERM, SIGINT or SIGHUP while the start waits on the display ends it there, quietly, as a
// signal before the program runs does.
TEST_F(SilentDisplay, ATerminationSignalWhileTheStartWaitsEndsIt) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::string why;
        // The setup is answered and the first request is not: the longest wait.
        auto listener = XListener::start(displayNumber(),
                                         {.setupReply = vellox::testsupport::setupReply()}, why);
        ASSERT_NE(listener, nullptr) << why;
        start();
        // The setup request and a request after it: the start now waits on the display.
        constexpr int setupRequest = 12;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (listener->taken().second <= setupRequest &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(listener->taken().second, setupRequest) << said();
        kill(pid, signal);
        EXPECT_EQ(ended(), 0) << said();
        EXPECT_EQ(said(), "");
    }
}
