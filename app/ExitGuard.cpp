#include "app/ExitGuard.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace vellox::app {

namespace {

std::atomic<ExitGuard*> armed{nullptr};

}  // namespace

// Exit handlers run last registered first, so a static object made after a handler was registered
// is destroyed before it runs. But exit destroys the calling thread's thread-local objects before
// it runs any handler: this one, going then, registers the guard's handler once more, which makes
// it the last one registered and so the first to run.
struct ExitGuard::FirstAtExit {
    ~FirstAtExit() {
        if (armed.load()) on_exit(&ExitGuard::atExit, nullptr);
    }
};

ExitGuard::ExitGuard(End end) : end_(std::move(end)) {
    // For an exit on another thread: made once the program runs, this handler comes before the
    // destructors of the static objects made until then, and before the libraries go.
    static std::once_flag registered;
    std::call_once(registered, [] { on_exit(&ExitGuard::atExit, nullptr); });
    static thread_local FirstAtExit first;
    (void)first;
    armed.store(this);
}

ExitGuard::~ExitGuard() {
    armed.store(nullptr);
}

void ExitGuard::atExit(int status, void*) {
    ExitGuard* guard = armed.exchange(nullptr);
    if (!guard) return;
    if (guard->end_) guard->end_(status);
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace vellox::app
