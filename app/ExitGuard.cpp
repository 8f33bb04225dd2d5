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

ExitGuard::ExitGuard(End end) : end_(std::move(end)) {
    // Exit handlers run last registered first: made once the program runs, this one comes before
    // the destructors of the static objects made until then, and before the libraries go.
    static std::once_flag registered;
    std::call_once(registered, [] { on_exit(&ExitGuard::atExit, nullptr); });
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
