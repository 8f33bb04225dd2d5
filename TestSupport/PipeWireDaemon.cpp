/*
 * Runs a pipewire process in a temporary folder that holds its configuration, log and socket.
 * start() writes the configuration, spawns the process with a filtered environment, then tries the
 * socket until a connection succeeds, the process exits or ten seconds pass. The object owns both
 * the process and the folder, and its destructor ends the one before it removes the other.
 */
#include "TestSupport/PipeWireDaemon.h"

#include "TestSupport/DaemonSpawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vellox::testsupport {

namespace {

constexpr const char* config = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    mem.allow-mlock = false
}
context.spa-libs = {
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-access }
]
)";

}  // namespace

std::unique_ptr<PipeWireDaemon> PipeWireDaemon::start(std::string& why) {
    char pattern[] = "/tmp/vellox-pipewire-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    if (mkdtemp(pattern) == nullptr) {
        why = "no folder for pipewire";
        return nullptr;
    }
    const std::string folder = pattern;
    const std::string configPath = folder + "/pipewire.conf";
    std::ofstream(configPath) << config;
    // PipeWire names its socket after core.name, so this name and the one in the configuration
    // must change together.
    const std::string socket = folder + "/pipewire-0";

    // The daemon's own environment: its runtime folder, no session bus.
    std::vector<std::string> variables;
    // Inherited values are left out rather than followed by a second entry of the same name, since
    // which of two a program reads is not defined.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (text.starts_with("PIPEWIRE_") || text.starts_with("XDG_RUNTIME_DIR=") ||
            text.starts_with("DBUS_SESSION_BUS_ADDRESS="))
            continue;
        variables.emplace_back(text);
    }
    variables.push_back("PIPEWIRE_RUNTIME_DIR=" + folder);
    variables.push_back("XDG_RUNTIME_DIR=" + folder);
    // These pointers lead into the strings of variables, which must not grow or change from here
    // until the spawn is done.
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = folder + "/pipewire.log";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "pipewire";
    char option[] = "-c";
    std::string configArgument = configPath;
    char* argv[] = {program, option, configArgument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = spawnDaemon(&pid, program, &actions, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The result is itself the error number, which strerror turns into words; errno is not
    // consulted.
    if (spawned != 0) {
        std::filesystem::remove_all(folder);
        why = "pipewire could not be run: " + std::string(strerror(spawned));
        return nullptr;
    }
    // From here on each early return destroys the object, which stops the process and removes the
    // folder.
    std::unique_ptr<PipeWireDaemon> daemon(new PipeWireDaemon(pid, folder, socket));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A connection that succeeds is the sign that the daemon is ready; the probe is closed at
    // once, and callers open their own.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = daemon->connect();
        if (fd >= 0) {
            close(fd);
            return daemon;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has reaped the process, so its number may be given to another one; -1 keeps
            // the destructor from signalling that.
            daemon->pid = -1;
            why = "pipewire exited at once (see its log)";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "pipewire opened no socket within ten seconds";
    return nullptr;
}

PipeWireDaemon::~PipeWireDaemon() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Waits for the exit, so that the daemon no longer writes in the folder while it is
        // removed and no zombie stays behind.
        waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

int PipeWireDaemon::connect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero: where sun_path has 108 bytes, as on Linux, 107
    // characters still fit. A longer path is refused, not cut off.
    if (socket.size() >= sizeof(address.sun_path)) {
        close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vellox::testsupport
