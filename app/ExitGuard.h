#pragma once

#include <functional>

namespace vellox::app {

// Qt's X11 platform ends the process with exit(1) from inside the main loop the moment its X
// server goes away. exit then runs the destructors of static objects and unloads the libraries
// while every other thread goes on: the receiver's queue, posting through XTest, can be inside the
// X libraries as they are torn down, and nothing the program holds is let go in order. While a
// guard is armed, an exit the program did not ask for first runs its `end` (on the thread that
// called exit, with exit's status), then ends the process at once with that status: no library is
// unloaded under a thread still running. On the thread that made the guard `end` runs before any
// static object is destroyed, those made after the guard too (what Qt or a queue makes on first
// use); on another thread, before those made until the guard was made. Once the guard is gone,
// exit runs as usual. One guard at a time; made and destroyed on one thread.
class ExitGuard {
public:
    using End = std::function<void(int status)>;
    explicit ExitGuard(End end);
    ~ExitGuard();
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;

private:
    struct FirstAtExit;
    static void atExit(int status, void*);

    End end_;
};

}  // namespace vellox::app
