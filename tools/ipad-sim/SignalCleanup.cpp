#include "tools/ipad-sim/SignalCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace vellox::ipadsim {

namespace {

// Copied before the handlers go in, so the handler reads only its own storage.
char folderPath[PATH_MAX];
char socketPath[PATH_MAX];

void removeAndEnd(int signal) {
    // unlink, rmdir, sigaction and raise are async-signal-safe.
    ::unlink(socketPath);
    ::rmdir(folderPath);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

}  // namespace

void removeOnSignal(const std::string& folder, const std::string& socket) {
    if (folder.size() >= sizeof folderPath || socket.size() >= sizeof socketPath) return;
    std::memcpy(folderPath, folder.c_str(), folder.size() + 1);
    std::memcpy(socketPath, socket.c_str(), socket.size() + 1);
    struct sigaction action {};
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaddset(&action.sa_mask, signal);
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace vellox::ipadsim
