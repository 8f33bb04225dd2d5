#include "TestSupport/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vellox::testsupport {

namespace {

void stopProcess(int pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Starts Xvfb on the display (":N"), or on a free number when it is empty, and waits until it
// accepts connections; its pid and display number, or a pid of 0 with why.
std::pair<int, std::string> launch(const std::string& display, const std::string& screen,
                                   std::string& why, bool asNobody = false) {
    int fds[2];
    if (pipe(fds) != 0) {
        why = "no pipe for Xvfb";
        return {0, {}};
    }
    pid_t pid = fork();
    if (pid < 0) {
        why = "cannot fork for Xvfb";
        close(fds[0]);
        close(fds[1]);
        return {0, {}};
    }
    if (pid == 0) {
        close(fds[0]);
        int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        std::string fd = std::to_string(fds[1]);
        if (asNobody) {
            execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                   "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                   screen.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        } else if (display.empty()) {
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        } else {
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                   screen.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(fds[1]);

    // Xvfb writes its display number and a newline once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        why = display.empty() ? "Xvfb did not start (is the xvfb package installed?)"
                              : "Xvfb did not start on " + display;
        if (asNobody) why += " as nobody (setpriv needs root)";
        stopProcess(pid);
        return {0, {}};
    }
    return {pid, number};
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(std::string& why, int width, int height) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Xvfb left to choose takes the lowest number whose socket is free and only then looks at
    // its lock file: a number another test holds while its server is stopped (its lock file
    // there, no socket) would be taken for a moment and make that test's server fail to start
    // again. So the number is chosen here, past the ones whose lock file is there, from a place
    // of its own for each test process.
    const int first = 100 + static_cast<int>(getpid() % 400) * 2;
    for (int number = first; number < first + 60; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(lock.c_str(), F_OK) == 0) continue;
        auto [pid, shown] = launch(":" + std::to_string(number), screen, why);
        if (pid == 0) continue;
        return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + shown, screen));
    }
    return nullptr;
}

bool XvfbServer::startAgain(std::string& why, const Again& again) {
    if (pid > 0) {
        why = "the server still runs";
        return false;
    }
    if (!heldLock.empty()) unlink(heldLock.c_str());
    heldLock.clear();
    if (again.width > 0 && again.height > 0)
        screen = std::to_string(again.width) + "x" + std::to_string(again.height) + "x24";
    // A server just stopped may still hold its socket for a moment on a loaded machine: the number
    // is tried a few times before the start counts as failed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto [started, number] = launch(name, screen, why, again.asNobody);
        if (started == 0) continue;
        pid = started;
        return true;
    }
    return false;
}

bool XvfbServer::stopKeepingItsNumber() {
    if (pid <= 0) return !heldLock.empty();
    stopProcess(pid);
    pid = 0;
    // Xvfb skips a number whose lock file names a live process: this one. The file appears whole,
    // written aside and then linked in place, as the X server makes its own: a starting Xvfb takes
    // a lock file it reads short for a broken one, removes it and takes the number.
    const std::string lock = "/tmp/.X" + name.substr(1) + "-lock";
    const std::string aside = lock + "." + std::to_string(getpid());
    unlink(aside.c_str());  // one a crashed run of an earlier process with this pid left
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd < 0) return false;
    char text[12];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = length > 0 && write(fd, text, static_cast<size_t>(length)) == length;
    close(fd);
    const bool linked = written && link(aside.c_str(), lock.c_str()) == 0;
    unlink(aside.c_str());
    if (!linked) return false;
    heldLock = lock;
    return true;
}

XvfbServer::~XvfbServer() {
    if (pid > 0) stopProcess(pid);
    if (!heldLock.empty()) unlink(heldLock.c_str());
}

}  // namespace vellox::testsupport
