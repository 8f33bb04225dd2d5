/*
 * Starts a program through posix_spawnp with an empty signal mask and four signals reset to their
 * defaults.
 */
#include "TestSupport/DaemonSpawn.h"

#include <csignal>
#include <initializer_list>

namespace vellox::testsupport {

int spawnDaemon(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                char* const argv[], char* const envp[]) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so they are reset by name.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and the default set would have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawnp(pid, program, actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

}  // namespace vellox::testsupport
