#pragma once

#include <csignal>

namespace vellox::testsupport {

// Tells whether the calling thread raised SIGPIPE while the watch lived. In a test program a
// write to a lost peer fails without the signal ending anything (TestMain), so code that must
// never raise it (a socket that writes with MSG_NOSIGNAL) is checked by holding the signal back
// from this thread and looking for it. Lives on one thread; its mask is put back at its end.
class BrokenPipeWatch {
public:
    BrokenPipeWatch();
    ~BrokenPipeWatch();
    BrokenPipeWatch(const BrokenPipeWatch&) = delete;
    BrokenPipeWatch& operator=(const BrokenPipeWatch&) = delete;

    // Whether SIGPIPE was raised since the watch began or was last asked; the signal is taken.
    bool raised();

private:
    sigset_t before_{};
};

}  // namespace vellox::testsupport
