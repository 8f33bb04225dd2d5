#include "tools/tablet-probe/ProbeSignals.h"

#include <csignal>
#include <stdexcept>
#include <system_error>

namespace vellox::probe::tool {

namespace {

CancellationFlag* handledFlag = nullptr;

extern "C" void onCancellationSignal(int) {
    // Only a lock-free atomic store: safe in a signal handler.
    if (handledFlag) handledFlag->cancel();
}

}  // namespace

void installCancellationHandlers(CancellationFlag& flag) {
    handledFlag = &flag;
    struct sigaction action {};
    action.sa_handler = onCancellationSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes, so a signal during a post (above all a release) does
    // not make it fail; sleeps still end early, which is what lets a run notice at once.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTSTP, SIGQUIT, SIGTERM, SIGHUP}) {
        if (sigaction(signal, &action, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "sigaction");
        }
    }
}

}  // namespace vellox::probe::tool
