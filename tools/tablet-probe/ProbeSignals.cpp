#include "tools/tablet-probe/ProbeSignals.h"

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace vellox::probe::tool {

namespace {

CancellationFlag* handledFlag = nullptr;
std::atomic<int> owed{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onCancellationSignal(int) {
    // Only a lock-free atomic store: safe in a signal handler.
    if (handledFlag) handledFlag->cancel();
}

extern "C" void onCpuTimeSignal(int signal) {
    // The CPU-time limit warns again at each further second of CPU time: only the first asks for
    // the end. A later one is no second request to end the release's wait.
    int none = 0;
    if (!owed.compare_exchange_strong(none, signal)) return;
    if (handledFlag) handledFlag->cancel();
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes, so a signal during a post (above all a release) does
    // not make it fail; sleeps still end early, which is what lets a run notice at once.
    action.sa_flags = SA_RESTART;
    if (sigaction(signal, &action, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "sigaction");
}

}  // namespace

void installCancellationHandlers(CancellationFlag& flag) {
    handledFlag = &flag;
    for (int signal : {SIGINT, SIGTSTP, SIGQUIT, SIGTERM, SIGHUP})
        handle(signal, onCancellationSignal);
    handle(SIGXCPU, onCpuTimeSignal);
}

std::optional<int> ownActionOwed() {
    const int signal = owed.load();
    if (signal == 0) return std::nullopt;
    return signal;
}

}  // namespace vellox::probe::tool
