#pragma once

namespace vellox::platform {

// Ends the process as `signal` ends it by default: for a program that caught or blocked a signal
// whose own action is its end (SIGQUIT, SIGXCPU: status 128 + the signal, with a core where the
// system keeps one) so as to end in order first, and now takes that action, so that whoever
// started it sees the signal's end and not an exit of its own. Flushes the standard streams, puts
// the signal's default action back (whatever handler there was), lets it through on the calling
// thread (other threads may keep it blocked) and raises it there. Never returns.
[[noreturn]] void endAsSignalDoes(int signal);

}  // namespace vellox::platform
