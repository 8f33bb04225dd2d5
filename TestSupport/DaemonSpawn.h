#pragma once

#include <spawn.h>

namespace vellox::testsupport {

// posix_spawnp for a daemon a test starts: the daemon begins with no signal blocked and the
// termination signals at their defaults, whatever the test's process did to its own (a program run
// in the test's process blocks them for its own handling), so that stopping it with SIGTERM works.
int spawnDaemon(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                char* const argv[], char* const envp[]);

}  // namespace vellox::testsupport
