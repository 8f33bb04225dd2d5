/*
 * Runs dbus-daemon as a child process and learns its address from a pipe on its standard output.
 * `start` blocks until the daemon prints a line or closes its output.
 */
#include "TestSupport/DbusDaemon.h"

#include "TestSupport/DaemonSpawn.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vellox::testsupport {

std::unique_ptr<DbusDaemon> DbusDaemon::start(std::string& why) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec; the copy made by dup2 is not, so the daemon keeps just its
    // standard output.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char program[] = "dbus-daemon";
    char session[] = "--session";
    char noFork[] = "--nofork";
    char printAddress[] = "--print-address=1";
    char* argv[] = {program, session, noFork, printAddress, nullptr};
    pid_t pid = -1;
    const int spawned = spawnDaemon(&pid, program, &actions, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a daemon that exits early ends the read below instead of
    // leaving it waiting.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        why = "dbus-daemon could not be run: " + std::string(strerror(spawned));
        return nullptr;
    }
    // The daemon prints its address once it listens.
    FILE* stream = fdopen(out[0], "r");
    char line[512] = {};
    std::string address;
    if (stream != nullptr && fgets(line, sizeof line, stream) != nullptr) address = line;
    if (stream != nullptr)
        fclose(stream);
    else
        close(out[0]);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
        address.pop_back();
    // The child is still stopped and reaped here, since no object exists yet to do it.
    if (address.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        why = "dbus-daemon printed no address";
        return nullptr;
    }
    return std::unique_ptr<DbusDaemon>(new DbusDaemon(pid, std::move(address)));
}

// Waiting after the signal leaves no zombie, and blocks until the daemon has gone.
DbusDaemon::~DbusDaemon() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace vellox::testsupport
