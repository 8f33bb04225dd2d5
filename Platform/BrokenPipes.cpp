/*
 * Installs an empty SIGPIPE handler for the whole process; SA_RESTART resumes restartable system
 * calls that the signal interrupts.
 */
#include "Platform/BrokenPipes.h"

#include <csignal>

namespace vellox::platform {

namespace {

void brokenPipe(int) {}

}  // namespace

void keepBrokenPipesFromEndingTheProcess() {
    struct sigaction action {};
    action.sa_handler = &brokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vellox::platform
