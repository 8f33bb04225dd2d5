#pragma once

// The tablet-probe program run as a process by the tests, with its standard streams in pipes.

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vellox::probe::tool::testing {

struct Finished {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// One run of the program. When `signalAfter` is given, that signal is sent once stdout holds
// the marker text, after `delay`. With `runUnder`, that command (its first word a full path) runs
// the program, named last, and passes its signals on by becoming it.
class ToolProcess {
public:
    explicit ToolProcess(std::vector<std::string> arguments, bool testDesktop = true,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::vector<std::string>& runUnder = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            if (text.starts_with("DISPLAY=") || text.starts_with("VELLOX_PROBE_TEST_DESKTOP=") ||
                text.starts_with("USBMUXD_SOCKET_ADDRESS=")) {
                continue;
            }
            environment.emplace_back(*entry);
        }
        if (testDesktop) environment.emplace_back("VELLOX_PROBE_TEST_DESKTOP=0,0,1920,1080");
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

        int outPipe[2];
        int errPipe[2];
        int inPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
            pipe2(inPipe, O_CLOEXEC) != 0) {
            std::abort();
        }
        arguments.insert(arguments.begin(), TABLET_PROBE_PATH);
        arguments.insert(arguments.begin(), runUnder.begin(), runUnder.end());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        pid = fork();
        if (pid == 0) {
            dup2(inPipe[0], STDIN_FILENO);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            // A run a test ends by a signal whose action dumps core leaves no core behind.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        close(inPipe[0]);
        outFd = outPipe[0];
        errFd = errPipe[0];
        inFd = inPipe[1];
    }

    // One line on the program's standard input.
    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(inFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The program's standard input reaches its end.
    void closeInput() {
        if (inFd >= 0) close(inFd);
        inFd = -1;
    }
    const std::string& output() const { return out; }

    // Reads until stdout holds the text or the program ends; false when it never appeared.
    bool waitForOutput(const std::string& text,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !pump(100)) {
                return out.find(text) != std::string::npos;
            }
        }
        return true;
    }

    void sendSignal(int signal) { ::kill(pid, signal); }
    pid_t processId() const { return pid; }

    Finished finish() {
        if (inFd >= 0) close(inFd);
        inFd = -1;
        while (pump(1000)) {
        }
        Finished finished;
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
        finished.out = out;
        finished.err = err;
        close(outFd);
        close(errFd);
        return finished;
    }

private:
    // Reads what is there; false once both streams have ended.
    bool pump(int timeoutMs) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        const int watched = (outOpen ? 1 : 0) + (errOpen ? 1 : 0);
        if (watched == 0) return false;
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        if (poll(fds, 2, timeoutMs) <= 0) return true;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        return outOpen || errOpen;
    }

    pid_t pid = -1;
    int inFd = -1;
    int outFd = -1;
    int errFd = -1;
    bool outOpen = true;
    bool errOpen = true;
    std::string out;
    std::string err;
};

inline Finished run(std::vector<std::string> arguments, bool testDesktop = true) {
    return ToolProcess(std::move(arguments), testDesktop).finish();
}

}  // namespace vellox::probe::tool::testing
