#include "PlatformLinux/OwnSignalAction.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace vellox::platform {

void endAsSignalDoes(int signal) {
    std::fflush(nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Taken at once on this thread, where it is not blocked: the process ends here.
    raise(signal);
    // A signal whose default action is not an end: the status a shell gives an end by it.
    _exit(128 + signal);
}

}  // namespace vellox::platform
