#pragma once

#include <functional>

namespace vellox::app {

class AppShell;

struct ProgramHooks {
    // Runs once on the main loop, right after the program has launched and shown its windows.
    std::function<void(AppShell&)> launched;
    // Leaves every thread at the scheduler's normal priority: for a run that shares its machine
    // with other work it must not starve, as the program's own tests do when run as root.
    bool normalPriority = false;
    // Runs once the start-up checks have passed and the locks are held, just before Qt connects to
    // its display: where a test takes the X server away in between.
    std::function<void()> beforeQt;
    // Runs once Qt has connected, before the receiver's parts are made: where a test takes the X
    // server away after Qt's connection.
    std::function<void()> afterQt;
    // Takes, in place of the process, the end by a stop signal's own action (SIGQUIT, SIGXCPU)
    // once the program has ended in order: for a test that runs the program in its own process.
    std::function<void(int signal)> endBySignal;
};

// Runs the program until Quit or a termination signal and returns its exit status. Reads its
// settings, X display and usbmuxd address from the environment, as the program does.
int runProgram(int argc, char** argv, ProgramHooks hooks = {});

}  // namespace vellox::app
